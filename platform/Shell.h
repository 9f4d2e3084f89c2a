#pragma once
// Starting another program without waiting for it (Windows: ShellExecuteW; POSIX: fork, execv).

#include <string_view>

#include "platform/Path.h"

namespace tovu::platform {

// Windows: ShellExecuteW(desktop window, "open", file, params, workingDir, SW_SHOWNORMAL).
// POSIX: the program started with `workingDir` as its current directory and `params` split
// into arguments as the launcher's own command line is split. Returns once the program is
// started, without waiting for it; throws SystemError when it could not be.
void shellOpen(const Path& file, std::string_view paramsUtf8, const Path& workingDir);

}  // namespace tovu::platform
