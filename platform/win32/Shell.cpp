// Starting a program through the Windows shell, which returns without waiting for it.

#include "platform/Shell.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/win32/Text.h"

namespace tovu::platform {

// The shell's result is not consulted: a program that cannot be started fails silently.
void shellOpen(const Path& file, std::string_view paramsUtf8, const Path& workingDir) {
  const std::wstring params = win32::wideFromUtf8(paramsUtf8);
  static_cast<void>(::ShellExecuteW(::GetDesktopWindow(), L"open", file.c_str(), params.c_str(),
                                    workingDir.c_str(), SW_SHOWNORMAL));
}

}  // namespace tovu::platform
