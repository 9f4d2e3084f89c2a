#include "system/RunExeU.h"

#include "platform/Shell.h"

namespace tovu::system {

void RunExe(const platform::Path& fileName, std::string_view params) {
  platform::shellOpen(fileName, params, platform::folderOf(fileName));
}

}  // namespace tovu::system
