#pragma once
// The last-write time of an existing local file, read and set without touching its contents.

#include "platform/FileTime.h"
#include "platform/Path.h"

namespace tovu::update {

// `time` := the file's last-write time; 0 when the file cannot be opened or its time read.
void GetFileMTime(const platform::Path& fileName, platform::FileTime& time);

// Sets only the last-write time; true when it was stored. Never creates the file.
bool SetFileMTime(const platform::Path& fileName, platform::FileTime time);

}  // namespace tovu::update
