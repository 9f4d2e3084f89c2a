// Start-up of the Windows backend.

#include "platform/Application.h"

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include "platform/SystemError.h"
#include "platform/win32/EventLoopWin32.h"
#include "platform/win32/SystemFunctions.h"

namespace tovu::platform {
namespace {

using win32::systemFunction;

// DLLs then load from the system folder only, never from the program's folder or the current
// one, where a planted DLL would run with the launcher.
void loadDllsFromSystemFolderOnly() {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  if (const auto setDirectories = systemFunction<SetDefaultDllDirectoriesFunction>(
          L"kernel32.dll", "SetDefaultDllDirectories")) {
    setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
}

// Per-monitor where the system offers it (Windows 10), else the system's DPI (Vista). The
// launcher's manifest says the same; a program without one gets it here.
void becomeDpiAware() {
  using SetContextFunction = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  if (const auto setContext =
          systemFunction<SetContextFunction>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    if (setContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) ||
        setContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE)) {
      return;
    }
  }
  ::SetProcessDPIAware();
}

}  // namespace

void initApplication() {
  loadDllsFromSystemFolderOnly();
  win32::initCommonControls();
  win32::ensureWinsock();
  becomeDpiAware();
}

namespace win32 {

void initCommonControls() {
  const INITCOMMONCONTROLSEX classes = {sizeof(INITCOMMONCONTROLSEX),
                                        ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  if (!::InitCommonControlsEx(&classes)) {
    throw SystemError("initialise the common controls", static_cast<int>(::GetLastError()));
  }
}

}  // namespace win32

}  // namespace tovu::platform
