#pragma once
// When the file behind a URL was last changed, asked of its server with one HEAD request.

#include <string>

#include "platform/FileTime.h"

namespace tovu::web {

// True: `time` holds the server's Last-Modified time (UTC). False on any failure (connection,
// error status, no Last-Modified line, a line that is not a valid HTTP date); `time` is then
// not written.
bool GetUrlModiTime(const std::string& url, platform::FileTime& time);

}  // namespace tovu::web
