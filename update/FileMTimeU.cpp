/*
 * Hands both operations straight to the platform layer, so the handling of failures is decided
 * there, not here.
 */
#include "update/FileMTimeU.h"

#include "platform/Files.h"

namespace tovu::update {

void GetFileMTime(const platform::Path& fileName, platform::FileTime& time) {
  time = platform::readLastWriteTime(fileName);
}

bool SetFileMTime(const platform::Path& fileName, platform::FileTime time) {
  return platform::writeLastWriteTime(fileName, time);
}

}  // namespace tovu::update
