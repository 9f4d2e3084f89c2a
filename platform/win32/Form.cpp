// The modal form as a real Win32 window: fixed dialog frame with a close box, common controls,
// sizes given at 96 dpi and scaled to the display, centred on the desktop.

#include "platform/Form.h"

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/Utf16.h"

namespace tovu::platform {
namespace {

constexpr wchar_t kWindowClass[] = L"TovuForm";
constexpr int kFirstControlId = 100;
// Posted after the first paint: the form is visible, its onShow may run.
constexpr UINT kShownMessage = WM_APP + 1;
// wParam of the WM_CLOSE that postClose posts: a close the program asked for is never refused.
constexpr WPARAM kProgramClose = 0x544F5655;  // "TOVU"
// Milliseconds between the marquee's steps.
constexpr UINT kMarqueeStepMs = 30;

std::wstring wide(std::string_view utf8) {
  const std::u16string text = utf16FromUtf8(utf8);
  return std::wstring(text.begin(), text.end());
}

int screenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

}  // namespace

struct Form::Impl {
  enum class Kind { Label, ProgressBar, Button };
  struct Control {
    Kind kind;
    Rect place;
    std::string text;
    bool autoSize = false;
    bool enabled = true;
    bool isCancel = false;
    std::function<void()> onClick;
    std::int64_t maximum = 100;
    std::int64_t position = 0;
    HWND hwnd = nullptr;
  };

  FormLayout layout;
  std::vector<Control> controls;
  std::function<void()> onShow;
  std::function<bool()> onCloseQuery;
  HWND hwnd = nullptr;
  HFONT font = nullptr;
  int dpi = 96;
  bool shown = false;

  ~Impl() {
    if (hwnd) DestroyWindow(hwnd);
    if (font) DeleteObject(font);
  }

  int scale(int pixels) const { return MulDiv(pixels, dpi, 96); }
  Control& control(ControlId id) { return controls.at(static_cast<std::size_t>(id)); }

  static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
  void create();
  void createControl(Control& c, int index);
  void applyProgress(Control& c);
  void fitLabel(Control& c);
  void clickCancel();
};

namespace {

void registerWindowClass() {
  static bool registered = false;
  if (registered) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = Form::Impl::windowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kWindowClass;
  RegisterClassExW(&wc);
  registered = true;
}

}  // namespace

LRESULT CALLBACK Form::Impl::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr || self->hwnd != hwnd) return DefWindowProcW(hwnd, message, wParam, lParam);
  return self->handle(message, wParam, lParam);
}

LRESULT Form::Impl::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id == IDCANCEL) {
        clickCancel();
        return 0;
      }
      const int index = id - kFirstControlId;
      if (index >= 0 && index < static_cast<int>(controls.size())) {
        Control& c = controls[static_cast<std::size_t>(index)];
        if (c.kind == Kind::Button && c.enabled && c.onClick) c.onClick();
      }
      return 0;
    }
    case WM_CTLCOLORSTATIC: {
      // Labels on the form's own button-face background.
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case kShownMessage:
      if (!shown) {
        shown = true;
        if (onShow) onShow();
      }
      return 0;
    case WM_CLOSE:
      if (wParam != kProgramClose && onCloseQuery && !onCloseQuery()) return 0;
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      hwnd = nullptr;
      for (Control& c : controls) c.hwnd = nullptr;
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

void Form::Impl::clickCancel() {
  for (Control& c : controls) {
    if (c.kind == Kind::Button && c.isCancel && c.enabled && c.onClick) {
      c.onClick();
      return;
    }
  }
}

void Form::Impl::create() {
  registerWindowClass();
  dpi = screenDpi();
  font = CreateFontW(scale(layout.fontHeight), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, wide(layout.fontName).c_str());

  constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
  RECT frame{0, 0, scale(layout.clientWidth), scale(layout.clientHeight)};
  AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  RECT desktop{};
  GetWindowRect(GetDesktopWindow(), &desktop);
  const int x = desktop.left + (desktop.right - desktop.left - width) / 2;
  const int y = desktop.top + (desktop.bottom - desktop.top - height) / 2;

  // hwnd is set by CreateWindowExW's return; messages before that go to DefWindowProc.
  HWND created = CreateWindowExW(kExStyle, kWindowClass, wide(layout.caption).c_str(), kStyle, x, y,
                                 width, height, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (created == nullptr) throw std::runtime_error("the form's window could not be created");
  hwnd = created;
  // No minimize or maximize: the close box only.
  HMENU menu = GetSystemMenu(hwnd, FALSE);
  if (menu) {
    DeleteMenu(menu, SC_MAXIMIZE, MF_BYCOMMAND);
    DeleteMenu(menu, SC_MINIMIZE, MF_BYCOMMAND);
    DeleteMenu(menu, SC_SIZE, MF_BYCOMMAND);
    DeleteMenu(menu, SC_RESTORE, MF_BYCOMMAND);
  }
  for (std::size_t i = 0; i < controls.size(); ++i) createControl(controls[i], static_cast<int>(i));
}

void Form::Impl::createControl(Control& c, int index) {
  const wchar_t* windowClass = WC_STATICW;
  DWORD style = WS_CHILD | WS_VISIBLE;
  switch (c.kind) {
    case Kind::Label:
      style |= SS_LEFT | SS_NOPREFIX;
      break;
    case Kind::ProgressBar:
      windowClass = PROGRESS_CLASSW;
      style |= PBS_SMOOTH;
      break;
    case Kind::Button:
      windowClass = WC_BUTTONW;
      style |= BS_PUSHBUTTON | WS_TABSTOP;
      break;
  }
  c.hwnd = CreateWindowExW(0, windowClass, wide(c.text).c_str(), style, scale(c.place.x),
                           scale(c.place.y), scale(c.place.width), scale(c.place.height), hwnd,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + index)),
                           GetModuleHandleW(nullptr), nullptr);
  if (c.hwnd == nullptr) return;
  SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  EnableWindow(c.hwnd, c.enabled ? TRUE : FALSE);
  if (c.kind == Kind::ProgressBar) applyProgress(c);
  if (c.kind == Kind::Label && c.autoSize) fitLabel(c);
}

void Form::Impl::fitLabel(Control& c) {
  if (c.hwnd == nullptr) return;
  HDC dc = GetDC(c.hwnd);
  if (dc == nullptr) return;
  HGDIOBJ old = SelectObject(dc, font);
  const std::wstring text = wide(c.text);
  SIZE extent{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  SelectObject(dc, old);
  ReleaseDC(c.hwnd, dc);
  const int width = std::max<int>(extent.cx, scale(c.place.width));
  const int height = std::max<int>(extent.cy, scale(c.place.height));
  SetWindowPos(c.hwnd, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form::Impl::applyProgress(Control& c) {
  if (c.hwnd == nullptr) return;
  LONG_PTR style = GetWindowLongPtrW(c.hwnd, GWL_STYLE);
  if (c.maximum < 0) {
    // Length unknown: a moving marquee instead of a bar that cannot know its end.
    if ((style & PBS_MARQUEE) == 0) SetWindowLongPtrW(c.hwnd, GWL_STYLE, style | PBS_MARQUEE);
    SendMessageW(c.hwnd, PBM_SETMARQUEE, TRUE, kMarqueeStepMs);
    return;
  }
  if ((style & PBS_MARQUEE) != 0) {
    SendMessageW(c.hwnd, PBM_SETMARQUEE, FALSE, 0);
    SetWindowLongPtrW(c.hwnd, GWL_STYLE, style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
  }
  // The control counts in 32 bits; larger files are shown in proportion.
  int shift = 0;
  while ((c.maximum >> shift) > INT_MAX) ++shift;
  const auto maximum = static_cast<LPARAM>(c.maximum >> shift);
  const auto position =
      static_cast<WPARAM>(std::clamp<std::int64_t>(c.position, 0, c.maximum) >> shift);
  SendMessageW(c.hwnd, PBM_SETRANGE32, 0, maximum);
  SendMessageW(c.hwnd, PBM_SETPOS, position, 0);
}

Form::Form(FormLayout layout) : impl_(std::make_unique<Impl>()) {
  impl_->layout = std::move(layout);
}

Form::~Form() = default;

Form::ControlId Form::addLabel(Rect place, std::string textUtf8, bool autoSize) {
  Impl::Control c{};
  c.kind = Impl::Kind::Label;
  c.place = place;
  c.text = std::move(textUtf8);
  c.autoSize = autoSize;
  impl_->controls.push_back(std::move(c));
  return static_cast<ControlId>(impl_->controls.size() - 1);
}

Form::ControlId Form::addProgressBar(Rect place) {
  Impl::Control c{};
  c.kind = Impl::Kind::ProgressBar;
  c.place = place;
  impl_->controls.push_back(std::move(c));
  return static_cast<ControlId>(impl_->controls.size() - 1);
}

Form::ControlId Form::addButton(Rect place, std::string captionUtf8, std::function<void()> onClick,
                                bool isCancel) {
  Impl::Control c{};
  c.kind = Impl::Kind::Button;
  c.place = place;
  c.text = std::move(captionUtf8);
  c.isCancel = isCancel;
  c.onClick = std::move(onClick);
  impl_->controls.push_back(std::move(c));
  return static_cast<ControlId>(impl_->controls.size() - 1);
}

void Form::setText(ControlId id, std::string textUtf8) {
  Impl::Control& c = impl_->control(id);
  c.text = std::move(textUtf8);
  if (c.hwnd == nullptr) return;
  SetWindowTextW(c.hwnd, wide(c.text).c_str());
  if (c.kind == Impl::Kind::Label && c.autoSize) impl_->fitLabel(c);
}

void Form::setEnabled(ControlId id, bool enabled) {
  Impl::Control& c = impl_->control(id);
  c.enabled = enabled;
  if (c.hwnd) EnableWindow(c.hwnd, enabled ? TRUE : FALSE);
}

void Form::setProgressRange(ControlId id, std::int64_t maximum) {
  Impl::Control& c = impl_->control(id);
  c.maximum = maximum;
  impl_->applyProgress(c);
}

void Form::setProgressPosition(ControlId id, std::int64_t position) {
  Impl::Control& c = impl_->control(id);
  c.position = position;
  if (c.maximum >= 0) impl_->applyProgress(c);
}

void Form::setOnShow(std::function<void()> onShow) { impl_->onShow = std::move(onShow); }

void Form::setOnCloseQuery(std::function<bool()> onCloseQuery) {
  impl_->onCloseQuery = std::move(onCloseQuery);
}

std::string Form::text(ControlId id) const { return impl_->control(id).text; }

void Form::showModal() {
  impl_->create();
  ShowWindow(impl_->hwnd, SW_SHOWNORMAL);
  UpdateWindow(impl_->hwnd);
  SetForegroundWindow(impl_->hwnd);
  PostMessageW(impl_->hwnd, kShownMessage, 0, 0);
  MSG msg;
  while (impl_->hwnd != nullptr) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // Asked to terminate: end the loop, and leave the request for the loops outside.
      requestQuit();
      PostQuitMessage(0);
      DestroyWindow(impl_->hwnd);
      break;
    }
    if (!IsDialogMessageW(impl_->hwnd, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  if (impl_->font) {
    DeleteObject(impl_->font);
    impl_->font = nullptr;
  }
}

void Form::postClose() {
  if (impl_->hwnd) PostMessageW(impl_->hwnd, WM_CLOSE, kProgramClose, 0);
}

}  // namespace tovu::platform
