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
#include "platform/FormModel.h"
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

using detail::Control;
using detail::ControlKind;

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
  explicit Impl(FormLayout formLayout) : model{.layout = std::move(formLayout)} {}
  ~Impl() { destroyWindow(); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  detail::FormModel model;
  HWND window = nullptr;             // while shown
  std::vector<HWND> controlWindows;  // by control id, while shown
  win32::UniqueGdiObject font;
  UINT dpi = kDesignDpi;

  ControlId controlCount() const { return static_cast<ControlId>(model.controls.size()); }

  // The first cancel button added is IDCANCEL, which is also what Escape sends.
  int childIdOf(ControlId id) const {
    const std::vector<Control>& controls = model.controls;
    const auto firstCancel =
        std::find_if(controls.begin(), controls.end(), [](const Control& c) { return c.isCancel; });
    return firstCancel - controls.begin() == id ? IDCANCEL : kFirstControlId + id;
  }

  HWND windowOf(ControlId id) const {
    const auto index = static_cast<std::size_t>(id);
    return index < controlWindows.size() ? controlWindows[index] : nullptr;
  }

  int scaled(int value) const { return ::MulDiv(value, static_cast<int>(dpi), kDesignDpi); }

  // --- the window's life

  void createWindow(HWND owner) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    win32::initCommonControls();
    registerFormClass(instance);
    // Without a display the system makes no window; a form that silently did nothing would
    // let a caller believe it had been shown.
    const HWND created = ::CreateWindowExW(kFormExStyle, kFormClass,
                                           win32::wideFromUtf8(model.layout.caption).c_str(),
                                           kFormStyle, 0, 0, 0, 0, owner, nullptr, instance, this);
    if (!created)
      throw SystemError("create the window \"" + model.layout.caption + "\"", lastError());
    try {
      trimSystemMenu();
      controlWindows.assign(model.controls.size(), nullptr);
      for (ControlId id = 0; id < controlCount(); ++id) createControl(id, instance);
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
    if (model.closePosted) ::PostMessageW(window, WM_CLOSE, 0, 0);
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
    controlWindows.clear();
  }

  void createControl(ControlId id, HINSTANCE instance) {
    const Control& control = model.at(id);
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
    HWND& created = controlWindows.at(static_cast<std::size_t>(id));
    created = ::CreateWindowExW(
        0, windowClass, win32::wideFromUtf8(control.text).c_str(), style, 0, 0, 0, 0, window,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(childIdOf(id))), instance, nullptr);
    if (!created) throw SystemError("create a control of the form", lastError());
    if (control.kind == ControlKind::ProgressBar) {
      applyProgressRange(id);
      applyProgressPosition(id);
    }
  }

  // --- layout

  void applyLayout() {
    const FormLayout& layout = model.layout;
    font.reset(::CreateFontW(scaled(layout.fontHeight), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                             win32::wideFromUtf8(layout.fontName).c_str()));
    for (ControlId id = 0; id < controlCount(); ++id) {
      ::SendMessageW(windowOf(id), WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), FALSE);
      placeControl(id);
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

  void placeControl(ControlId id) {
    const HWND controlWindow = windowOf(id);
    if (!controlWindow) return;
    const Control& control = model.at(id);
    SIZE size = {scaled(control.place.width), scaled(control.place.height)};
    if (control.autoSize) size = textSize(control.text);
    ::SetWindowPos(controlWindow, nullptr, scaled(control.place.x), scaled(control.place.y),
                   size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void centreOnDesktop() {
    const SIZE frame =
        frameSize(scaled(model.layout.clientWidth), scaled(model.layout.clientHeight), dpi);
    const int left = (::GetSystemMetrics(SM_CXSCREEN) - frame.cx) / 2;
    const int top = (::GetSystemMetrics(SM_CYSCREEN) - frame.cy) / 2;
    ::SetWindowPos(window, nullptr, left, top, frame.cx, frame.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // --- controls

  void applyProgressRange(ControlId id) {
    const Control& bar = model.at(id);
    const HWND barWindow = windowOf(id);
    const bool marquee = bar.maximum < 0;
    const LONG_PTR style = ::GetWindowLongPtrW(barWindow, GWL_STYLE);
    const LONG_PTR wanted = marquee ? style | PBS_MARQUEE : style & ~LONG_PTR{PBS_MARQUEE};
    if (wanted != style) ::SetWindowLongPtrW(barWindow, GWL_STYLE, wanted);
    ::SendMessageW(barWindow, PBM_SETMARQUEE, marquee ? TRUE : FALSE, kMarqueeStepMs);
    if (marquee) return;
    const std::int64_t top = bar.maximum >> rangeShift(bar.maximum);
    ::SendMessageW(barWindow, PBM_SETRANGE32, 0, static_cast<LPARAM>(top));
  }

  void applyProgressPosition(ControlId id) {
    const Control& bar = model.at(id);
    if (bar.maximum < 0) return;
    const std::int64_t position = std::clamp<std::int64_t>(bar.position, 0, bar.maximum);
    ::SendMessageW(windowOf(id), PBM_SETPOS,
                   static_cast<WPARAM>(position >> rangeShift(bar.maximum)), 0);
  }

  const Control* buttonWithChildId(int childId) const {
    for (ControlId id = 0; id < controlCount(); ++id) {
      const Control& control = model.at(id);
      if (control.kind == ControlKind::Button && childIdOf(id) == childId) return &control;
    }
    return nullptr;
  }

  // --- messages

  // A click, or Escape (IDCANCEL): only an enabled button runs its handler.
  void onCommand(int childId, int notification) {
    if (notification != BN_CLICKED) return;
    const Control* button = buttonWithChildId(childId);
    if (!button || !button->enabled || !button->onClick) return;
    const auto onClick = button->onClick;  // the handler may change the controls
    win32::runHandler(onClick);
  }

  // The close box, Alt-F4 or a WM_CLOSE from outside ask first; postClose does not.
  void onCloseRequest() {
    bool allowed = true;
    if (!model.closePosted && model.onCloseQuery) {
      const auto query = model.onCloseQuery;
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
        if (model.onShow) {
          const auto handler = model.onShow;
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

namespace detail {

FormModel& modelOf(Form::Impl& form) { return form.model; }
const FormModel& modelOf(const Form::Impl& form) { return form.model; }

void showChange(Form::Impl& form, Form::ControlId id, ControlChange change) {
  const HWND controlWindow = form.windowOf(id);
  if (!controlWindow) return;
  const Control& control = form.model.at(id);
  switch (change) {
    case ControlChange::Text:
      // Sized first: painted at its old size, the new text would be laid out for that size and
      // only the newly uncovered part repainted.
      if (control.autoSize) form.placeControl(id);
      ::SetWindowTextW(controlWindow, win32::wideFromUtf8(control.text).c_str());
      return;
    case ControlChange::Enabled:
      ::EnableWindow(controlWindow, control.enabled ? TRUE : FALSE);
      return;
    case ControlChange::Range:
      form.applyProgressRange(id);
      form.applyProgressPosition(id);
      return;
    case ControlChange::Position:
      form.applyProgressPosition(id);
      return;
  }
}

}  // namespace detail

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
  impl.model.closePosted = false;
  if (failure) std::rethrow_exception(failure);
}

void Form::postClose() {
  impl_->model.closePosted = true;
  if (impl_->window) ::PostMessageW(impl_->window, WM_CLOSE, 0, 0);
}

}  // namespace tovu::platform
