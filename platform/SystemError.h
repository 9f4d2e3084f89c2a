#pragma once
// A failed operating-system call, carrying the system's own reason text.

#include <stdexcept>
#include <string>

namespace tovu::platform {

bool isDiskFullCode(int code);

class SystemError : public std::runtime_error {
 public:
  // `what` names the operation and its object ("create C:\\x\\downtemp.tmp"); the system's
  // reason for `code` (errno or GetLastError) is appended.
  SystemError(const std::string& what, int code);
  int code() const { return code_; }
  // The system's reason alone, as the system words it (UTF-8).
  const std::string& reason() const { return reason_; }
  // Whether the system refused for want of room: the volume or the user's quota is full.
  bool diskFull() const { return isDiskFullCode(code_); }

 private:
  int code_;
  std::string reason_;
};

// errno on POSIX, GetLastError() on Windows.
int lastSystemErrorCode();
// ENOSPC, EDQUOT; ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL, ERROR_DISK_QUOTA_EXCEEDED.
bool isDiskFullCode(int code);
std::string systemErrorText(int code);

}  // namespace tovu::platform
