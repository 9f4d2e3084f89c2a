#include "system/RunExeU.h"

#include <exception>

#include "platform/Diagnostics.h"
#include "platform/Shell.h"

namespace tovu::system {

void RunExe(const platform::Path& fileName, std::string_view params) {
  try {
    platform::shellOpen(fileName, params, platform::folderOf(fileName));
  } catch (const std::exception& e) {
    platform::writeDiagnostic("start", e.what());
  }
}

}  // namespace tovu::system
