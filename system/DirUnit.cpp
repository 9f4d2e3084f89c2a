#include "system/DirUnit.h"

#include "platform/Files.h"
#include "system/StrAUtils.h"

namespace tovu::system {
namespace {

const platform::Path kSeparator(1, platform::kPathSeparator);

const AppDirs& runningProgramDirs() {
  static const AppDirs dirs = appDirsFromProgramPath(platform::programFilePath());
  return dirs;
}

}  // namespace

platform::Path ExcludeSlash(const platform::Path& text) {
  if (RightChars(text, 1) == kSeparator) {
    return LeftChars(text, static_cast<long long>(text.size()) - 1);
  }
  return text;
}

platform::Path IncludeSlash(const platform::Path& text) {
  return RightChars(text, 1) == kSeparator ? text : text + kSeparator;
}

AppDirs appDirsFromProgramPath(const platform::Path& programFile) {
  AppDirs dirs;
  dirs.appDir = ExcludeSlash(platform::folderOf(programFile));
  dirs.appPath = IncludeSlash(dirs.appDir);
  return dirs;
}

const platform::Path& AppDir() { return runningProgramDirs().appDir; }

const platform::Path& AppPath() { return runningProgramDirs().appPath; }

}  // namespace tovu::system
