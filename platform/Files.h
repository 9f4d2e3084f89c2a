#pragma once
// Files, through the system's own calls (Windows: CreateFileW, ReadFile, WriteFile,
// SetFileInformationByHandle; POSIX: open, read, write, rename, fsync). Every failure that the
// caller must report carries the system's reason (SystemError).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/FileTime.h"
#include "platform/Path.h"
#include "platform/SystemError.h"

namespace tovu::platform {

// Whether a file is there (not a folder; POSIX: a regular file, so a FIFO or a device in its
// place counts as none).
bool fileExists(const Path& path);

// What holds a name, a link not followed: nothing, a regular file, or something else (a folder,
// a FIFO, a device, a link; Windows: a folder or a reparse point).
enum class NameHolder { Nothing, File, Other };
NameHolder whatHolds(const Path& path);

// What OutputFile::claim would meet at a name, looked at without creating, changing or keeping
// open anything: a name it can take (nothing there, or a file of our own that no other process
// holds), something other than a file of our own (as claim's NotAFile: a folder, a FIFO, a
// device, a link, a file with other links) or a file another process holds (as claim's
// NameHeld). Only a look: the claim still decides, and a claim made at the very moment of the
// look may meet it as a holder.
enum class ClaimLook { Free, NotAFile, Held };
ClaimLook lookBeforeClaim(const Path& path);

// OutputFile::claim's refusals. Both are SystemErrors, so a caller that only reports a failure
// need not tell them apart.
// Another process holds the name (another launcher is writing it).
class NameHeld : public SystemError {
 public:
  using SystemError::SystemError;
};
// Something other than a file of our own is at the name: a folder, a FIFO, a device, a link, or a
// file with other links. It is left as it is.
class NotAFile : public SystemError {
 public:
  NotAFile(const std::string& what, int code, Path path)
      : SystemError(what, code), path_(std::move(path)) {}
  const Path& path() const { return path_; }

 private:
  Path path_;
};

// True when the file is gone afterwards because this call removed it.
bool deleteFile(const Path& path);

// Replaces `to` with `from` in one rename (Windows: MoveFileExW replace-existing, write-through;
// POSIX: rename, then the folder is synced). Throws SystemError.
void replaceFile(const Path& from, const Path& to);

// The in-use test: true when the existing file can be opened for exclusive write and delete
// access (Windows: share mode none; POSIX: a write open, which a running program refuses with
// ETXTBSY; a refusal for want of permission does not count as use there). The file is neither
// changed nor kept open.
bool canOpenExclusively(const Path& path);

// Last-write time, read with read access sharing reading and writing; 0 when the file cannot
// be opened or its time cannot be read. Creation and access times are not touched.
FileTime readLastWriteTime(const Path& path);
// Sets only the last-write time, with write access sharing reading and writing; false on any
// failure. Never creates a file.
bool writeLastWriteTime(const Path& path, FileTime time);

// Which file a name held and its state: the same file (volume and index, POSIX device and inode),
// unchanged (size, last-write time) while two of them are equal.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  FileTime lastWrite;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
// The identity of the file at `path` (a link followed), read with read access sharing reading
// and writing; nullopt when it cannot be opened or read.
std::optional<FileIdentity> fileIdentity(const Path& path);

// POSIX: gives `newFile` the permission bits of `oldFile`, or makes it executable for its owner
// when there is no old file. Windows: nothing to do.
void carryOverPermissions(const Path& newFile, const std::optional<Path>& oldFile);

namespace detail {
// The backend's close of a native file handle; false when the system reported a failure (its
// reason is then the last error).
bool closeNativeFile(std::intptr_t native) noexcept;
}  // namespace detail

// The one owner of a native file handle (a POSIX descriptor, a Windows HANDLE as an integer):
// move-only, closed when it goes; -1 when it holds none.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(std::intptr_t native) : native_(native) {}
  ~FileHandle() { close(); }
  FileHandle(FileHandle&& other) noexcept : native_(std::exchange(other.native_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      close();
      native_ = std::exchange(other.native_, -1);
    }
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  std::intptr_t get() const { return native_; }
  bool valid() const { return native_ != -1; }
  // Holds none afterwards, whatever the system said; false when the close reported a failure.
  bool close() noexcept {
    return native_ == -1 || detail::closeNativeFile(std::exchange(native_, -1));
  }

 private:
  std::intptr_t native_ = -1;
};

// A file open for exclusive writing.
class OutputFile {
 public:
  // Created anew or truncated. Throws SystemError with the system's reason.
  static OutputFile create(const Path& path);
  // A name of our own in our own folder (a download, a temporary), claimed for this process
  // alone and emptied: the file is opened or made and held until it is renamed over its target
  // or discarded, and nothing else can open, change or swap it meanwhile (Windows: no sharing,
  // and DELETE access for the rename by handle; POSIX: an exclusive flock, taken on a file that
  // is then checked to still have the name, so that two launchers never write one file).
  // Whatever is at the name is never removed or written through: something other than a file
  // of our own throws NotAFile, a name another process holds throws NameHeld. `program`: POSIX
  // makes a new file with the executable bits (before the umask), so that it can start where a
  // file system refuses the chmod of renameOver. Throws SystemError.
  static OutputFile claim(const Path& path, bool program = false);
  OutputFile() = default;

  void write(std::span<const char> data);  // all of it, or SystemError
  void flushToDisk();                      // FlushFileBuffers / fsync
  void close();                            // throws when the close reports a failure
  bool isOpen() const;
  // A file claimed by claim(): renames it over `target` (replacing it) and closes it; Windows by
  // its handle (SetFileInformationByHandle, FileRenameInfo), POSIX while open (exchanged with
  // the target where the file system can, then the target is checked to name this very file),
  // then the folder is synced. POSIX first gives it the permission bits of `permissionsFrom`, or
  // makes it executable for its owner; a file system that refuses modes only gets a
  // diagnostic. Throws SystemError when the rename fails or another file had taken this one's
  // name (the target then holds what it held); the file stays open under its old name. Once
  // renamed, it does not throw.
  void renameOver(const Path& target, const std::optional<Path>& permissionsFrom);
  // Sets only the last-write time, through the held handle: works whatever the file's mode or
  // read-only attribute will be. False on failure. Call it after the last write.
  bool setLastWriteTime(FileTime time);
  // Closes the file and removes it; never throws.
  void discard() noexcept;

 private:
  FileHandle handle_;
  Path path_;
};

// A file opened for sequential binary reading.
class InputFile {
 public:
  // Throws SystemError; POSIX: also for anything but a regular file (a FIFO, a device), at once.
  static InputFile open(const Path& path);
  InputFile() = default;

  // Bytes read, 0 at the end. Throws SystemError.
  std::size_t read(std::span<char> buffer);
  // The open file's identity. Throws SystemError.
  FileIdentity identity() const;

 private:
  FileHandle handle_;
  Path path_;
};

// The whole of a small file. Throws SystemError when it cannot be read, std::runtime_error when
// it holds more than `maxBytes` (reading stops there).
std::string readSmallFile(const Path& path, std::size_t maxBytes);

// The bytes this process may still write on the volume that holds `folder` (its quota
// counted; POSIX: statvfs's f_bavail blocks, Windows: GetDiskFreeSpaceExW's bytes available to
// the caller); nullopt when the system cannot say.
std::optional<std::uint64_t> roomOnVolumeOf(const Path& folder);

// The running program file's full path.
Path programFilePath();

}  // namespace tovu::platform
