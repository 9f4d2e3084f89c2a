#pragma once
// The one RAII type for a POSIX file descriptor: not copyable, movable, -1 when empty. Closing
// keeps errno as it was, so a failure's reason survives the cleanup that follows it.

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tovu::platform::posix {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) {
      const int savedErrno = errno;
      ::close(fd_);  // Linux frees the descriptor even when close reports EINTR: never retried
      errno = savedErrno;
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace tovu::platform::posix
