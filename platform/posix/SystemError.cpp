// The system's reasons on POSIX: errno and its text.

#include "platform/SystemError.h"

#include <cerrno>
#include <cstring>

namespace tovu::platform {

int lastSystemErrorCode() { return errno; }

bool isDiskFullCode(int code) { return code == ENOSPC || code == EDQUOT; }

std::string systemErrorText(int code) {
  char buffer[256];
  // The GNU strerror_r: returns the text, which may or may not be in `buffer`.
  return ::strerror_r(code, buffer, sizeof buffer);
}

}  // namespace tovu::platform
