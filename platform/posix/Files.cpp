// Files through POSIX calls. Every descriptor is opened close-on-exec, so a started program
// inherits none, and non-blocking, so that a FIFO in the place of a file cannot hang a call.

#include "platform/Files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/Diagnostics.h"
#include "platform/SystemError.h"
#include "platform/posix/UniqueFd.h"

namespace tovu::platform {
namespace {

// Permission bits of a file created by OutputFile, before the umask; a program's.
constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kNewProgramMode = 0755;
// Bytes of a file being written that are handed to the disk as soon as they are complete, so
// that the final flush waits for the last block only: otherwise the kernel keeps a download of a
// gigabyte unwritten in memory until the flush, which then takes seconds.
constexpr off_t kWriteBackBlockBytes = 8 * 1024 * 1024;
// Longest program path read from /proc/self/exe.
constexpr std::size_t kMaxProgramPathBytes = 64 * 1024;

constexpr std::int64_t kTicksPerSecond = static_cast<std::int64_t>(kFileTimeTicksPerSecond);
constexpr std::int64_t kNanosecondsPerTick = 100;

posix::UniqueFd openFile(const Path& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return posix::UniqueFd(fd);
}

std::string quoted(const Path& path) { return "\"" + pathToUtf8(path) + "\""; }

// Seconds either side of 1970 whose tick count still fits a signed 64-bit value.
constexpr std::int64_t kLargestSeconds =
    (std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(kUnixEpochInFileTime)) /
    kTicksPerSecond;

FileTime fileTimeFromTimespec(const timespec& time) {
  if (time.tv_sec > kLargestSeconds || time.tv_sec < -kLargestSeconds) return {};
  const std::int64_t ticks =
      static_cast<std::int64_t>(time.tv_sec) * kTicksPerSecond + time.tv_nsec / kNanosecondsPerTick;
  const std::int64_t sinceFileTimeEpoch = ticks + static_cast<std::int64_t>(kUnixEpochInFileTime);
  return sinceFileTimeEpoch < 0 ? FileTime{} : FileTime::fromValue(sinceFileTimeEpoch);
}

// False when `time` lies beyond what a signed 64-bit tick count (and so time_t) can express.
bool timespecFromFileTime(FileTime time, timespec& out) {
  if (time.value() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return false;
  }
  const std::int64_t ticks =
      static_cast<std::int64_t>(time.value()) - static_cast<std::int64_t>(kUnixEpochInFileTime);
  std::int64_t seconds = ticks / kTicksPerSecond;
  std::int64_t remainder = ticks % kTicksPerSecond;
  if (remainder < 0) {  // before 1970: the nanoseconds must still count forwards
    --seconds;
    remainder += kTicksPerSecond;
  }
  out.tv_sec = static_cast<time_t>(seconds);
  out.tv_nsec = static_cast<long>(remainder * kNanosecondsPerTick);
  return true;
}

void syncFolderOf(const Path& file) {
  Path folder = folderOf(file);
  if (folder.empty()) folder = ".";
  const posix::UniqueFd fd = openFile(folder, O_RDONLY | O_DIRECTORY);
  if (!fd.valid()) throw SystemError("open folder " + quoted(folder), errno);
  if (::fsync(fd.get()) != 0) throw SystemError("sync folder " + quoted(folder), errno);
}

// Starts the disk writing the blocks that a write of `written` bytes ending at the file position
// has completed. Only a hint that does not wait: a failed write shows in the flush.
void startWriteBack(int fd, std::size_t written) {
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end < 0) return;
  const off_t completedEnd = end / kWriteBackBlockBytes * kWriteBackBlockBytes;
  const off_t firstBlock =
      (end - static_cast<off_t>(written)) / kWriteBackBlockBytes * kWriteBackBlockBytes;
  if (completedEnd > firstBlock) {
    ::sync_file_range(fd, firstBlock, completedEnd - firstBlock, SYNC_FILE_RANGE_WRITE);
  }
}

// Closes `handle` and says whether the close reported a failure (errno then holds it).

}  // namespace

// A FIFO, a device or a socket in a file's place counts as none: nothing opens it as one.
bool fileExists(const Path& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

NameHolder whatHolds(const Path& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return NameHolder::Nothing;
  return S_ISREG(status.st_mode) ? NameHolder::File : NameHolder::Other;
}

namespace {

// A file a claim may take: a regular file with no other name, so that nothing written to it
// writes through to another.
bool isLoneFile(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_nlink == 1;
}

}  // namespace

// A shared lock taken for a moment on a read-only descriptor is refused while a claim holds its
// exclusive one; nothing of the file changes, and the close releases it.
ClaimLook lookBeforeClaim(const Path& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return ClaimLook::Free;
  if (!isLoneFile(status)) return ClaimLook::NotAFile;
  const posix::UniqueFd fd = openFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  // Gone meanwhile, unreadable, or a file system without locks: the claim decides and says why.
  if (!fd.valid()) return ClaimLook::Free;
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) return ClaimLook::Held;
  return ClaimLook::Free;
}

bool deleteFile(const Path& path) { return ::unlink(path.c_str()) == 0; }

void replaceFile(const Path& from, const Path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw SystemError("rename " + quoted(from) + " to " + quoted(to), errno);
  }
  syncFolderOf(to);
}

// Linux refuses a write open of a running program with ETXTBSY. The open neither creates nor
// truncates the file.
// A running program refuses the write open with ETXTBSY. A permission that refuses it (a
// read-only program) is no sign of use: the rename over it in a writable folder decides.
bool canOpenExclusively(const Path& path) {
  if (openFile(path, O_WRONLY | O_NONBLOCK).valid()) return true;
  return errno != ETXTBSY && errno != EBUSY && errno != ENOENT;
}

FileTime readLastWriteTime(const Path& path) {
  const posix::UniqueFd fd = openFile(path, O_RDONLY | O_NONBLOCK);
  struct stat status;
  // A folder reads as zero, as on Windows, where it does not open as a file.
  if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || S_ISDIR(status.st_mode)) return {};
  return fileTimeFromTimespec(status.st_mtim);
}

namespace {

FileIdentity identityOf(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
          static_cast<std::uint64_t>(status.st_size), fileTimeFromTimespec(status.st_mtim)};
}

}  // namespace

std::optional<FileIdentity> fileIdentity(const Path& path) {
  const posix::UniqueFd fd = openFile(path, O_RDONLY | O_NONBLOCK);
  struct stat status;
  if (!fd.valid() || ::fstat(fd.get(), &status) != 0) return std::nullopt;
  return identityOf(status);
}

// The write open is what makes a read-only file refuse, as on Windows; the access time is
// left as it is.
bool writeLastWriteTime(const Path& path, FileTime time) {
  timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  if (!timespecFromFileTime(time, times[1])) return false;
  const posix::UniqueFd fd = openFile(path, O_WRONLY | O_NONBLOCK);
  return fd.valid() && ::futimens(fd.get(), times) == 0;
}

namespace {

// The mode a new program gets: the old one's, or its own made executable for its owner.
mode_t modeFor(int newFd, const std::optional<Path>& oldFile) {
  struct stat status;
  if (oldFile && ::stat(oldFile->c_str(), &status) == 0) return status.st_mode & 07777;
  if (::fstat(newFd, &status) != 0) throw SystemError("stat the new file", errno);
  return (status.st_mode & 07777) | S_IXUSR;
}

}  // namespace

void carryOverPermissions(const Path& newFile, const std::optional<Path>& oldFile) {
  const posix::UniqueFd fd = openFile(newFile, O_RDONLY | O_NONBLOCK);
  if (!fd.valid()) throw SystemError("open " + quoted(newFile), errno);
  if (::fchmod(fd.get(), modeFor(fd.get(), oldFile)) != 0) {
    throw SystemError("chmod " + quoted(newFile), errno);
  }
}

namespace {

std::intptr_t openForWriting(const Path& path, int flags, mode_t mode = kNewFileMode) {
  posix::UniqueFd fd;
  do {
    fd.reset(::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC | O_NOCTTY, mode));
  } while (!fd.valid() && errno == EINTR);
  if (!fd.valid()) throw SystemError("create " + quoted(path), errno);
  return fd.release();
}

}  // namespace

OutputFile OutputFile::create(const Path& path) {
  OutputFile file;
  file.handle_ = FileHandle(openForWriting(path, O_CREAT | O_TRUNC));
  file.path_ = path;
  return file;
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `path` names the very file `fd` holds (a symlink there is another file).
bool namesFile(const Path& path, int fd) {
  struct stat named, held;
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &held) == 0 && sameFile(named, held);
}

[[noreturn]] void throwNotAFile(const Path& path, const char* what) {
  throw NotAFile("claim " + quoted(path) + ": " + what + ", left as it is", EEXIST, path);
}

// Opens the name for a claim, made anew when nothing is there (`created` says so): a file this
// launcher made is removed again if the claim fails, one that was there is left.
posix::UniqueFd openToClaim(const Path& path, mode_t mode, bool& created) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  for (;;) {
    posix::UniqueFd fd(::open(path.c_str(), kFlags | O_CREAT | O_EXCL, mode));
    if (fd.valid()) {
      created = true;
      return fd;
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST) return fd;
    fd.reset(::open(path.c_str(), kFlags));
    if (fd.valid()) {
      created = false;
      return fd;
    }
    // Removed between the two opens: made anew.
    if (errno != EINTR && errno != ENOENT) return fd;
  }
}

bool refusesLocks(int code) {
  return code == ENOLCK || code == EOPNOTSUPP || code == ENOSYS || code == EINVAL;
}

// The claim's exclusive lock on the open file; a file system that has none (some network file
// systems) refuses the claim: without the lock two launchers could write one file.
void lockForClaim(const Path& path, int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return;
  if (errno == EWOULDBLOCK) {
    throw NameHeld("claim " + quoted(path) + ": another process holds it", errno);
  }
  if (refusesLocks(errno)) {
    throw SystemError("lock " + quoted(path) +
                          ": the folder's file system refuses file locks (a network file "
                          "system?), without which two launchers could write one file",
                      errno);
  }
  throw SystemError("lock " + quoted(path), errno);
}

// The claim on a descriptor of the name: a file of our own, locked, still named so, emptied.
void takeClaim(const Path& path, int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) throw SystemError("stat " + quoted(path), errno);
  if (!S_ISREG(status.st_mode)) throwNotAFile(path, "not a file");
  if (!isLoneFile(status)) throwNotAFile(path, "a file with other links");
  lockForClaim(path, fd);
  if (!namesFile(path, fd)) {
    throw NameHeld("claim " + quoted(path) + ": another process moved it meanwhile", EAGAIN);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      (status.st_size != 0 && ::ftruncate(fd, 0) != 0)) {
    throw SystemError("empty " + quoted(path), errno);
  }
}

}  // namespace

// O_NOFOLLOW refuses a link, O_NONBLOCK keeps a FIFO from hanging the open; a file with other
// links would write through to them. The lock is taken on the open file and then checked to
// still have the name: a launcher that opened the name just before another renamed it away would
// otherwise hold a lock on the installed program. A refused claim leaves nothing it made; a file
// another process holds is that one's.
OutputFile OutputFile::claim(const Path& path, bool program) {
  if (whatHolds(path) == NameHolder::Other) throwNotAFile(path, "not a file");
  bool created = false;
  posix::UniqueFd fd = openToClaim(path, program ? kNewProgramMode : kNewFileMode, created);
  if (!fd.valid()) {
    if (errno == ELOOP || errno == EISDIR || errno == ENXIO) throwNotAFile(path, "not a file");
    throw SystemError("create " + quoted(path), errno);
  }
  try {
    takeClaim(path, fd.get());
  } catch (const NameHeld&) {
    throw;
  } catch (...) {
    if (created && namesFile(path, fd.get())) ::unlink(path.c_str());
    throw;
  }
  OutputFile file;
  file.handle_ = FileHandle(fd.release());
  file.path_ = path;
  return file;
}

void OutputFile::write(std::span<const char> data) {
  const std::size_t size = data.size();
  while (!data.empty()) {
    const ssize_t written = ::write(static_cast<int>(handle_.get()), data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw SystemError("write " + quoted(path_), errno);
    }
    data = data.subspan(static_cast<std::size_t>(written));
  }
  startWriteBack(static_cast<int>(handle_.get()), size);
}

void OutputFile::flushToDisk() {
  if (::fsync(static_cast<int>(handle_.get())) != 0)
    throw SystemError("sync " + quoted(path_), errno);
}

// A close can be the first to report a write that failed late (a full disk on NFS).
void OutputFile::close() {
  if (!handle_.close()) throw SystemError("close " + quoted(path_), errno);
}

bool OutputFile::isOpen() const { return handle_.valid(); }

namespace {

// Renames `from` (held as `fd`) over `to` and says whether the two names were exchanged (`to`
// existed: `from` then names what `to` held, so a wrong file put in place can be put back). A
// file system without exchange (NFS, SMB, exFAT) gets a plain rename, once `from` is seen to
// still name the held file.
bool renameOrExchange(const Path& from, const Path& to, int fd) {
  struct stat status;
  unsigned how = ::lstat(to.c_str(), &status) == 0 ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), how) == 0) {
    return how == RENAME_EXCHANGE;
  }
  if (errno == EEXIST && how == RENAME_NOREPLACE) {  // made meanwhile
    how = RENAME_EXCHANGE;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), how) == 0) return true;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    throw SystemError("rename " + quoted(from) + " to " + quoted(to), errno);
  }
  if (!namesFile(from, fd)) {
    throw SystemError("rename " + quoted(from) + " to " + quoted(to) +
                          ": another file had taken the written one's name",
                      EEXIST);
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw SystemError("rename " + quoted(from) + " to " + quoted(to), errno);
  }
  return false;
}

}  // namespace

// The rename goes by name, so whoever may write the folder could have moved another file to the
// temporary name: what the target names afterwards is compared with the held file, and a
// stranger is moved out of the target's place again (back to the temporary name: nothing that
// this launcher did not make is removed) before anything trusts it. Something other than a file
// at the target is never exchanged into the temporary name.
void OutputFile::renameOver(const Path& target, const std::optional<Path>& permissionsFrom) {
  if (whatHolds(target) == NameHolder::Other) {
    throw NotAFile("rename " + quoted(path_) + " to " + quoted(target) + ": " + quoted(target) +
                       " is not a file, left as it is",
                   EEXIST, target);
  }
  const int fd = static_cast<int>(handle_.get());
  if (::fchmod(fd, modeFor(fd, permissionsFrom)) != 0) {
    // Some file systems have no modes (ENOSYS, EPERM): the file keeps the one it was made with.
    writeDiagnostic("chmod", SystemError("chmod " + quoted(path_), errno).what());
  }
  const bool exchanged = renameOrExchange(path_, target, fd);
  if (!namesFile(target, fd)) {
    if (exchanged) {
      ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
    } else {
      ::rename(target.c_str(), path_.c_str());
    }
    throw SystemError("rename " + quoted(path_) + " to " + quoted(target) +
                          ": another file had taken the written one's name",
                      EEXIST);
  }
  if (exchanged) ::unlink(path_.c_str());  // the replaced file, now under the temporary name
  // In place now: what follows only makes the new name durable, and must not fail the rename
  // (the caller would discard the file that now has the target's name).
  path_ = target;
  try {
    syncFolderOf(target);
  } catch (const SystemError&) {
    // Durable or not yet, the file is in place under the target's name.
  }
  handle_.close();
}

bool OutputFile::setLastWriteTime(FileTime time) {
  timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  return timespecFromFileTime(time, times[1]) &&
         ::futimens(static_cast<int>(handle_.get()), times) == 0;
}

// Only while the name is still the held file's: a stranger moved there is not ours to remove.
void OutputFile::discard() noexcept {
  if (!isOpen()) return;
  if (namesFile(path_, static_cast<int>(handle_.get()))) ::unlink(path_.c_str());
  handle_.close();
}

// Opened without blocking, so that a FIFO or a device in the file's place cannot hang the open,
// and refused unless it is a regular file, so that nothing reads from one either.
InputFile InputFile::open(const Path& path) {
  posix::UniqueFd fd = openFile(path, O_RDONLY | O_NONBLOCK);
  if (!fd.valid()) throw SystemError("open " + quoted(path), errno);
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) throw SystemError("stat " + quoted(path), errno);
  if (!S_ISREG(status.st_mode)) {
    throw SystemError("open " + quoted(path) + ": not a regular file", EINVAL);
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    throw SystemError("open " + quoted(path), errno);
  }
  InputFile file;
  file.handle_ = FileHandle(fd.release());
  file.path_ = path;
  return file;
}

std::size_t InputFile::read(std::span<char> buffer) {
  for (;;) {
    const ssize_t count = ::read(static_cast<int>(handle_.get()), buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) throw SystemError("read " + quoted(path_), errno);
  }
}

FileIdentity InputFile::identity() const {
  struct stat status;
  if (::fstat(static_cast<int>(handle_.get()), &status) != 0) {
    throw SystemError("stat " + quoted(path_), errno);
  }
  return identityOf(status);
}

// The link's length is not known in advance: read into a buffer that grows until it fits.
std::optional<std::uint64_t> roomOnVolumeOf(const Path& folder) {
  struct statvfs status {};
  if (::statvfs(folder.c_str(), &status) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
}

Path programFilePath() {
  for (std::size_t size = 256;; size *= 2) {
    std::vector<char> buffer(size);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) throw SystemError("read the program path from /proc/self/exe", errno);
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return Path(buffer.data(), static_cast<std::size_t>(length));
    }
    if (size >= kMaxProgramPathBytes) {
      throw SystemError(
          "program path longer than " + std::to_string(kMaxProgramPathBytes) + " bytes",
          ENAMETOOLONG);
    }
  }
}

namespace detail {

bool closeNativeFile(std::intptr_t native) noexcept {
  return ::close(static_cast<int>(native)) == 0;
}

}  // namespace detail
}  // namespace tovu::platform
