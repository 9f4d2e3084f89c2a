#pragma once
// Starting the target program without waiting for it (platform::shellOpen).

#include <string_view>

#include "platform/Path.h"

namespace tovu::system {

// Starts `fileName` with `params` as one parameter text, in the folder of `fileName` as its
// current directory. The user is told nothing: a file that cannot be started fails silently,
// its reason goes to the diagnostics.
void RunExe(const platform::Path& fileName, std::string_view params);

}  // namespace tovu::system
