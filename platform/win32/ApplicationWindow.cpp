#include "platform/win32/ApplicationWindow.h"

#include <optional>
#include <string_view>

#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Text.h"

namespace tovu::platform {
namespace win32 {
namespace {

constexpr wchar_t kApplicationClass[] = L"TovuApplication";
// A caption and a system menu, as the system wants of a window with a taskbar button; no
// frame that could be sized, so the system does not widen it to a minimum.
constexpr DWORD kApplicationStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS;

std::optional<std::wstring> gTitle;
UniqueWindow gWindow;

std::wstring programName() {
  Path name = fileNameOf(programFilePath());
  if (const std::size_t dot = name.rfind(L'.'); dot != Path::npos) name.resize(dot);
  return name;
}

// What the taskbar button asks of the application goes to the form it shows: activation (the
// system does that itself while the window is disabled) and closing.
LRESULT CALLBACK applicationProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const bool closing =
      message == WM_CLOSE || (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE);
  if (closing) {
    if (const HWND popup = ::GetLastActivePopup(window); popup && popup != window) {
      ::PostMessageW(popup, WM_CLOSE, 0, 0);
    }
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

HWND applicationWindow() {
  if (gWindow.valid()) return gWindow.get();
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  static const ATOM atom = [instance] {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = applicationProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kApplicationClass;
    return ::RegisterClassExW(&windowClass);
  }();
  if (atom == 0) return nullptr;
  gWindow.reset(::CreateWindowExW(0, kApplicationClass, applicationTitle().c_str(),
                                  kApplicationStyle, ::GetSystemMetrics(SM_CXSCREEN) / 2,
                                  ::GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0, nullptr, nullptr,
                                  instance, nullptr));
  return gWindow.get();
}

}  // namespace

const std::wstring& applicationTitle() {
  if (!gTitle) gTitle = programName();
  return *gTitle;
}

ModalOwner::ModalOwner() : window_(applicationWindow()) {
  if (!window_) return;
  ::ShowWindow(window_, SW_SHOWNA);
  ::EnableWindow(window_, FALSE);
}

// Enabled before the form goes, so that activation stays with this program, as it does after
// any modal dialog.
ModalOwner::~ModalOwner() {
  if (!window_) return;
  ::EnableWindow(window_, TRUE);
}

}  // namespace win32

void setApplicationTitle(std::string_view titleUtf8) {
  win32::gTitle = win32::wideFromUtf8(titleUtf8);
  if (win32::gWindow.valid()) ::SetWindowTextW(win32::gWindow.get(), win32::gTitle->c_str());
}

}  // namespace tovu::platform
