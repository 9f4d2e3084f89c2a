// Starting a program through the Windows shell, which returns without waiting for it.

#include "platform/Shell.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/SystemError.h"
#include "platform/win32/Text.h"

namespace tovu::platform {

// A result of 32 or less is a failure, whose reason the shell leaves in the last error.
void shellOpen(const Path& file, std::string_view paramsUtf8, const Path& workingDir) {
  const std::wstring params = win32::wideFromUtf8(paramsUtf8);
  const HINSTANCE result = ::ShellExecuteW(::GetDesktopWindow(), L"open", file.c_str(),
                                           params.c_str(), workingDir.c_str(), SW_SHOWNORMAL);
  if (reinterpret_cast<INT_PTR>(result) <= 32) {
    throw SystemError("start " + win32::utf8FromWide(file), static_cast<int>(::GetLastError()));
  }
}

}  // namespace tovu::platform
