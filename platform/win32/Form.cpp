// The form as a real top-level window: a fixed dialog frame with caption and close box,
// button-face background, static labels, a common-controls progress bar and push buttons.
// Places are given at 96 dpi and scaled to the monitor's DPI, also when that changes.

#include "platform/Form.h"

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/SystemError.h"
#include "platform/win32/ApplicationWindow.h"
#include "platform/win32/EventLoopWin32.h"
#include "platform/win32/Handles.h"
#include "platform/win32/SystemFunctions.h"
#include "platform/win32/Text.h"

namespace tovu::platform {
namespace {

constexpr wchar_t kFormClass[] = L"TovuForm";
// Posted once the form is on screen and painted: runs the form's on-show handler.
constexpr UINT kShownMessage = WM_APP + 1;
// Child-window ids of the controls, in the order they were added; the cancel button is IDCANCEL,
// which is also what Escape sends.
constexpr int kFirstControlId = 1000;
constexpr int kDesignDpi = USER_DEFAULT_SCREEN_DPI;
// Longest single wait of the modal loop; any event ends it earlier.
constexpr std::chrono::milliseconds kModalWait{1000};
// Milliseconds between two steps of a marquee bar.
constexpr WPARAM kMarqueeStepMs = 30;

constexpr DWORD kFormStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

enum class ControlKind { Label, ProgressBar, Button };

struct Control {
  ControlKind kind = ControlKind::Label;
  Rect place{};
  std::string text{};
  bool autoSize = false;
  bool enabled = true;
  std::int64_t maximum = 100;  // the native bar's default range is 0..100
  std::int64_t position = 0;
  std::function<void()> onClick{};
  bool isCancel = false;
  int childId = 0;
  HWND window = nullptr;  // while the form is shown
};

int lastError() { return static_cast<int>(::GetLastError()); }

template <class Function>
Function user32Function(const char* name) {
  return win32::systemFunction<Function>(L"user32.dll", name);
}

// The DPI of the monitor that shows `window` (Windows 10), else the system's.
UINT dpiOf(HWND window) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = user32Function<GetDpiForWindowFunction>("GetDpiForWindow");
  if (getDpiForWindow) {
    if (const UINT dpi = getDpiForWindow(window); dpi != 0) return dpi;
  }
  const win32::WindowDeviceContext screen(nullptr);
  const int dpi = screen.get() ? ::GetDeviceCaps(screen.get(), LOGPIXELSY) : 0;
  return dpi > 0 ? static_cast<UINT>(dpi) : kDesignDpi;
}

// The frame around a client area of the given size.
SIZE frameSize(int clientWidth, int clientHeight, UINT dpi) {
  RECT frame = {0, 0, clientWidth, clientHeight};
  using AdjustForDpiFunction = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjustForDpi = user32Function<AdjustForDpiFunction>("AdjustWindowRectExForDpi");
  if (!adjustForDpi || !adjustForDpi(&frame, kFormStyle, FALSE, kFormExStyle, dpi)) {
    ::AdjustWindowRectEx(&frame, kFormStyle, FALSE, kFormExStyle);
  }
  return {frame.right - frame.left, frame.bottom - frame.top};
}

// Bits a range is shifted right by so that it fits the bar's 32-bit range (a file of 2 GiB and
// more); positions are shifted alike.
int rangeShift(std::int64_t maximum) {
  int shift = 0;
  while ((maximum >> shift) > INT_MAX) ++shift;
  return shift;
}

LRESULT CALLBACK formProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

void registerFormClass(HINSTANCE instance) {
  static const ATOM atom = [instance] {
    WNDCLASSEXW formClass = {};
    formClass.cbSize = sizeof formClass;
    formClass.lpfnWndProc = formProcedure;
    formClass.hInstance = instance;
    formClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    formClass.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
    formClass.lpszClassName = kFormClass;
    return ::RegisterClassExW(&formClass);
  }();
  if (atom == 0) throw SystemError("register the form's window class", lastError());
}

}  // namespace

struct Form::Impl {
  explicit Impl(FormLayout formLayout) : layout(std::move(formLayout)) {}
  ~Impl() { destroyWindow(); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  FormLayout layout;
  std::vector<Control> controls;
  std::function<void()> onShow;
  std::function<bool()> onCloseQuery;
  HWND window = nullptr;  // while shown
  win32::UniqueGdiObject font;
  UINT dpi = kDesignDpi;
  bool closePosted = false;

  ControlId add(Control control) {
    const auto id = static_cast<ControlId>(controls.size());
    const bool firstCancel =
        control.isCancel &&
        std::none_of(controls.begin(), controls.end(), [](const Control& c) { return c.isCancel; });
    control.childId = firstCancel ? IDCANCEL : kFirstControlId + id;
    controls.push_back(std::move(control));
    return id;
  }

  Control& at(ControlId id) { return controls.at(static_cast<std::size_t>(id)); }
  const Control& at(ControlId id) const { return controls.at(static_cast<std::size_t>(id)); }

  int scaled(int value) const { return ::MulDiv(value, static_cast<int>(dpi), kDesignDpi); }

  // --- the window's life

  void createWindow(HWND owner) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    win32::initCommonControls();
    registerFormClass(instance);
    // Without a display the system makes no window; a form that silently did nothing would
    // let a caller believe it had been shown.
    const HWND created =
        ::CreateWindowExW(kFormExStyle, kFormClass, win32::wideFromUtf8(layout.caption).c_str(),
                          kFormStyle, 0, 0, 0, 0, owner, nullptr, instance, this);
    if (!created) throw SystemError("create the window \"" + layout.caption + "\"", lastError());
    try {
      trimSystemMenu();
      for (Control& control : controls) createControl(control, instance);
      dpi = dpiOf(window);
      applyLayout();
      centreOnDesktop();
    } catch (...) {
      destroyWindow();
      throw;
    }
    ::ShowWindow(window, SW_SHOWNORMAL);
    ::RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    ::PostMessageW(window, kShownMessage, 0, 0);
    if (closePosted) ::PostMessageW(window, WM_CLOSE, 0, 0);
  }

  // A fixed dialog frame: the system menu offers moving and closing only.
  void trimSystemMenu() {
    const HMENU menu = ::GetSystemMenu(window, FALSE);
    if (!menu) return;
    for (const UINT command : {SC_RESTORE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE}) {
      ::DeleteMenu(menu, command, MF_BYCOMMAND);
    }
  }

  void destroyWindow() {
    if (window) ::DestroyWindow(window);  // WM_NCDESTROY forgets the handles
  }

  void forgetWindows() {
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    window = nullptr;
    for (Control& control : controls) control.window = nullptr;
  }

  void createControl(Control& control, HINSTANCE instance) {
    const wchar_t* windowClass = L"STATIC";
    DWORD style = WS_CHILD | WS_VISIBLE;
    switch (control.kind) {
      case ControlKind::Label:
        // One line, clipped at the label's edge: a label without word wrap.
        style |= SS_LEFTNOWORDWRAP | SS_NOPREFIX;
        break;
      case ControlKind::ProgressBar:
        windowClass = PROGRESS_CLASSW;
        style |= PBS_SMOOTH;
        break;
      case ControlKind::Button:
        windowClass = L"BUTTON";
        style |= BS_PUSHBUTTON | WS_TABSTOP;
        break;
    }
    if (!control.enabled) style |= WS_DISABLED;
    control.window = ::CreateWindowExW(
        0, windowClass, win32::wideFromUtf8(control.text).c_str(), style, 0, 0, 0, 0, window,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.childId)), instance, nullptr);
    if (!control.window) throw SystemError("create a control of the form", lastError());
    if (control.kind == ControlKind::ProgressBar) {
      applyProgressRange(control);
      applyProgressPosition(control);
    }
  }

  // --- layout

  void applyLayout() {
    font.reset(::CreateFontW(scaled(layout.fontHeight), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                             win32::wideFromUtf8(layout.fontName).c_str()));
    for (Control& control : controls) {
      ::SendMessageW(control.window, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), FALSE);
      placeControl(control);
    }
  }

  // An auto-sized label is as large as its text, or as a blank while it is empty.
  SIZE textSize(const std::string& text) {
    const std::wstring wide = win32::wideFromUtf8(text.empty() ? std::string(" ") : text);
    const win32::WindowDeviceContext dc(window);
    if (!dc.get()) return {0, 0};
    const win32::SelectedObject selected(dc.get(), font.get());
    RECT bounds = {0, 0, 0, 0};
    ::DrawTextW(dc.get(), wide.c_str(), static_cast<int>(wide.size()), &bounds,
                DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
    return {bounds.right - bounds.left, bounds.bottom - bounds.top};
  }

  void placeControl(Control& control) {
    if (!control.window) return;
    SIZE size = {scaled(control.place.width), scaled(control.place.height)};
    if (control.autoSize) size = textSize(control.text);
    ::SetWindowPos(control.window, nullptr, scaled(control.place.x), scaled(control.place.y),
                   size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void centreOnDesktop() {
    const SIZE frame = frameSize(scaled(layout.clientWidth), scaled(layout.clientHeight), dpi);
    const int left = (::GetSystemMetrics(SM_CXSCREEN) - frame.cx) / 2;
    const int top = (::GetSystemMetrics(SM_CYSCREEN) - frame.cy) / 2;
    ::SetWindowPos(window, nullptr, left, top, frame.cx, frame.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // --- controls

  void applyProgressRange(Control& bar) {
    const bool marquee = bar.maximum < 0;
    const LONG_PTR style = ::GetWindowLongPtrW(bar.window, GWL_STYLE);
    const LONG_PTR wanted = marquee ? style | PBS_MARQUEE : style & ~LONG_PTR{PBS_MARQUEE};
    if (wanted != style) ::SetWindowLongPtrW(bar.window, GWL_STYLE, wanted);
    ::SendMessageW(bar.window, PBM_SETMARQUEE, marquee ? TRUE : FALSE, kMarqueeStepMs);
    if (marquee) return;
    const std::int64_t top = bar.maximum >> rangeShift(bar.maximum);
    ::SendMessageW(bar.window, PBM_SETRANGE32, 0, static_cast<LPARAM>(top));
  }

  void applyProgressPosition(Control& bar) {
    if (bar.maximum < 0) return;
    const std::int64_t position = std::clamp<std::int64_t>(bar.position, 0, bar.maximum);
    ::SendMessageW(bar.window, PBM_SETPOS, static_cast<WPARAM>(position >> rangeShift(bar.maximum)),
                   0);
  }

  Control* buttonWithChildId(int childId) {
    const auto found = std::find_if(controls.begin(), controls.end(), [childId](const Control& c) {
      return c.kind == ControlKind::Button && c.childId == childId;
    });
    return found == controls.end() ? nullptr : &*found;
  }

  // --- messages

  // A click, or Escape (IDCANCEL): only an enabled button runs its handler.
  void onCommand(int childId, int notification) {
    if (notification != BN_CLICKED) return;
    Control* button = buttonWithChildId(childId);
    if (!button || !button->enabled || !button->onClick) return;
    const auto onClick = button->onClick;  // the handler may change the controls
    win32::runHandler(onClick);
  }

  // The close box, Alt-F4 or a WM_CLOSE from outside ask first; postClose does not.
  void onCloseRequest() {
    bool allowed = true;
    if (!closePosted && onCloseQuery) {
      const auto query = onCloseQuery;
      win32::runHandler([&] { allowed = query(); });
    }
    if (allowed) ::DestroyWindow(window);
  }

  void onDpiChanged(UINT newDpi, const RECT& suggested) {
    dpi = newDpi;
    applyLayout();
    ::SetWindowPos(window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                   suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  bool handle(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    result = 0;
    switch (message) {
      case WM_COMMAND:
        onCommand(LOWORD(wParam), HIWORD(wParam));
        return true;
      case WM_CLOSE:
        onCloseRequest();
        return true;
      case kShownMessage:
        if (onShow) {
          const auto handler = onShow;
          win32::runHandler(handler);
        }
        return true;
      case WM_CTLCOLORSTATIC:
        ::SetBkColor(reinterpret_cast<HDC>(wParam), ::GetSysColor(COLOR_BTNFACE));
        result = reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
        return true;
      case WM_DPICHANGED:
        onDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
        return true;
      case WM_NCDESTROY:
        forgetWindows();
        return false;
      default:
        return false;
    }
  }
};

namespace {

LRESULT CALLBACK formProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* impl = static_cast<Form::Impl*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    impl->window = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl));
  }
  auto* impl = reinterpret_cast<Form::Impl*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  LRESULT result = 0;
  if (impl && impl->handle(message, wParam, lParam, result)) return result;
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

Form::Form(FormLayout layout) : impl_(std::make_unique<Impl>(std::move(layout))) {}

Form::~Form() = default;

Form::ControlId Form::addLabel(Rect place, std::string textUtf8, bool autoSize) {
  return impl_->add({.kind = ControlKind::Label,
                     .place = place,
                     .text = std::move(textUtf8),
                     .autoSize = autoSize});
}

Form::ControlId Form::addProgressBar(Rect place) {
  return impl_->add({.kind = ControlKind::ProgressBar, .place = place});
}

Form::ControlId Form::addButton(Rect place, std::string captionUtf8, std::function<void()> onClick,
                                bool isCancel) {
  return impl_->add({.kind = ControlKind::Button,
                     .place = place,
                     .text = std::move(captionUtf8),
                     .onClick = std::move(onClick),
                     .isCancel = isCancel});
}

void Form::setText(ControlId id, std::string textUtf8) {
  Control& control = impl_->at(id);
  if (control.text == textUtf8) return;
  control.text = std::move(textUtf8);
  if (!control.window) return;
  // Sized first: painted at its old size, the new text would be laid out for that size and only
  // the newly uncovered part repainted.
  if (control.autoSize) impl_->placeControl(control);
  ::SetWindowTextW(control.window, win32::wideFromUtf8(control.text).c_str());
}

void Form::setEnabled(ControlId id, bool enabled) {
  Control& control = impl_->at(id);
  control.enabled = enabled;
  if (control.window) ::EnableWindow(control.window, enabled ? TRUE : FALSE);
}

void Form::setProgressRange(ControlId id, std::int64_t maximum) {
  Control& bar = impl_->at(id);
  bar.maximum = maximum;
  if (!bar.window) return;
  impl_->applyProgressRange(bar);
  impl_->applyProgressPosition(bar);
}

void Form::setProgressPosition(ControlId id, std::int64_t position) {
  Control& bar = impl_->at(id);
  if (bar.position == position) return;
  bar.position = position;
  if (bar.window) impl_->applyProgressPosition(bar);
}

void Form::setOnShow(std::function<void()> onShow) { impl_->onShow = std::move(onShow); }

void Form::setOnCloseQuery(std::function<bool()> onCloseQuery) {
  impl_->onCloseQuery = std::move(onCloseQuery);
}

// Owned by the application window, which is disabled meanwhile, as a modal form's owner is. A
// handler's exception ends the loop and passes on to the caller, with the window gone.
void Form::showModal() {
  Impl& impl = *impl_;
  std::exception_ptr failure;
  {
    const win32::ModalOwner owner;
    impl.createWindow(owner.window());
    const win32::DialogKeyboardScope keyboard(impl.window);
    try {
      while (impl.window) {
        if (serveEvents(Clock::now() + kModalWait) == WaitResult::Quit) break;
      }
    } catch (...) {
      failure = std::current_exception();
    }
  }
  impl.destroyWindow();
  impl.closePosted = false;
  if (failure) std::rethrow_exception(failure);
}

void Form::postClose() {
  impl_->closePosted = true;
  if (impl_->window) ::PostMessageW(impl_->window, WM_CLOSE, 0, 0);
}

std::string Form::text(ControlId id) const { return impl_->at(id).text; }

}  // namespace tovu::platform
