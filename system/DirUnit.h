#pragma once
// The folder that holds the running program, and the trailing-separator helpers it rests on.

#include "platform/Path.h"

namespace tovu::system {

// `text` without its last unit when that is a separator; only one is removed.
platform::Path ExcludeSlash(const platform::Path& text);
// `text` ending in a separator: appended when missing; the empty text becomes a lone separator.
platform::Path IncludeSlash(const platform::Path& text);

struct AppDirs {
  platform::Path appDir;   // the program's folder, without a trailing separator
  platform::Path appPath;  // appDir followed by one separator
};

// Both forms of the folder of `programFile`; pure, so that tests can give any program path.
AppDirs appDirsFromProgramPath(const platform::Path& programFile);

// The running program's folder, computed from its file path on the first call and then kept
// for the rest of the run.
const platform::Path& AppDir();
const platform::Path& AppPath();

}  // namespace tovu::system
