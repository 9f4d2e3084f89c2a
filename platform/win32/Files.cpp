// Files through the wide-character Win32 calls, so that a path with any characters works.

#include "platform/Files.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/SystemError.h"
#include "platform/win32/Handles.h"

namespace tovu::platform {
namespace {

// Longest program path asked of GetModuleFileNameW, in UTF-16 units (the system's own limit).
constexpr std::size_t kMaxProgramPathUnits = 32 * 1024;
// Largest piece handed to one ReadFile or WriteFile, whose lengths are DWORD.
constexpr std::size_t kLargestPiece = 1u << 30;

int lastError() { return static_cast<int>(::GetLastError()); }

std::string quoted(const Path& path) { return "\"" + pathToUtf8(path) + "\""; }

win32::UniqueFileHandle openExisting(const Path& path, DWORD access, DWORD sharing) {
  return win32::UniqueFileHandle(::CreateFileW(path.c_str(), access, sharing, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

HANDLE asHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t asInteger(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

DWORD pieceLength(std::size_t size) { return static_cast<DWORD>(std::min(size, kLargestPiece)); }

}  // namespace

bool fileExists(const Path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

NameHolder whatHolds(const Path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return NameHolder::Nothing;
  return attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT) ? NameHolder::Other
                                                                                : NameHolder::File;
}

// Attributes alone are read past any sharing, so the links are counted while a claim holds the
// file; read access shared with everything is refused only while one does (a claim shares
// nothing).
ClaimLook lookBeforeClaim(const Path& path) {
  const NameHolder holder = whatHolds(path);
  if (holder == NameHolder::Nothing) return ClaimLook::Free;
  if (holder == NameHolder::Other) return ClaimLook::NotAFile;
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const win32::UniqueFileHandle attributes(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                                         kShareAll, nullptr, OPEN_EXISTING,
                                                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION information;
  if (attributes.valid() && ::GetFileInformationByHandle(attributes.get(), &information) &&
      information.nNumberOfLinks > 1) {
    return ClaimLook::NotAFile;
  }
  if (openExisting(path, GENERIC_READ, kShareAll).valid()) return ClaimLook::Free;
  const int code = lastError();
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ? ClaimLook::Held
                                                                         : ClaimLook::Free;
}

bool deleteFile(const Path& path) { return ::DeleteFileW(path.c_str()); }

// Write-through: the rename is on disk when the call returns.
void replaceFile(const Path& from, const Path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw SystemError("rename " + quoted(from) + " to " + quoted(to), lastError());
  }
}

// A running program refuses write access (sharing violation) and delete access.
bool canOpenExclusively(const Path& path) {
  return openExisting(path, GENERIC_WRITE | DELETE, 0).valid();
}

FileTime readLastWriteTime(const Path& path) {
  const win32::UniqueFileHandle file = openExisting(path, GENERIC_READ, kShareReadWrite);
  FILETIME lastWrite;
  if (!file.valid() || !::GetFileTime(file.get(), nullptr, nullptr, &lastWrite)) return {};
  return {lastWrite.dwLowDateTime, lastWrite.dwHighDateTime};
}

namespace {

std::uint64_t joined(DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; }

std::optional<FileIdentity> identityOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!::GetFileInformationByHandle(file, &information)) return std::nullopt;
  return FileIdentity{
      information.dwVolumeSerialNumber,
      joined(information.nFileIndexHigh, information.nFileIndexLow),
      joined(information.nFileSizeHigh, information.nFileSizeLow),
      {information.ftLastWriteTime.dwLowDateTime, information.ftLastWriteTime.dwHighDateTime}};
}

}  // namespace

std::optional<FileIdentity> fileIdentity(const Path& path) {
  const win32::UniqueFileHandle file = openExisting(path, GENERIC_READ, kShareReadWrite);
  if (!file.valid()) return std::nullopt;
  return identityOf(file.get());
}

// Creation and access times are passed as absent, so they stay as they are.
bool writeLastWriteTime(const Path& path, FileTime time) {
  const win32::UniqueFileHandle file = openExisting(path, GENERIC_WRITE, kShareReadWrite);
  const FILETIME lastWrite = {time.low, time.high};
  return file.valid() && ::SetFileTime(file.get(), nullptr, nullptr, &lastWrite);
}

void carryOverPermissions(const Path&, const std::optional<Path>&) {}

namespace {

std::intptr_t openForWriting(const Path& path, DWORD access) {
  win32::UniqueFileHandle file(::CreateFileW(path.c_str(), access, 0, nullptr, CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) throw SystemError("create " + quoted(path), lastError());
  return asInteger(file.release());
}

}  // namespace

OutputFile OutputFile::create(const Path& path) {
  OutputFile output;
  output.handle_ = FileHandle(openForWriting(path, GENERIC_WRITE));
  output.path_ = path;
  return output;
}

namespace {

// Removes the file when its handle closes (it has DELETE access): for one this process made.
void removeOnClose(HANDLE file) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

[[noreturn]] void throwNotAFile(const Path& path, const char* what) {
  throw NotAFile("claim " + quoted(path) + ": " + what + ", left as it is", ERROR_FILE_EXISTS,
                 path);
}

}  // namespace

// No sharing is the claim: while one launcher holds the name, another's open fails with a
// sharing violation. DELETE access lets it be renamed and removed by its handle; a reparse point
// is opened as itself, so that no link is written through.
OutputFile OutputFile::claim(const Path& path, bool) {
  if (whatHolds(path) == NameHolder::Other) throwNotAFile(path, "not a file");
  win32::UniqueFileHandle file(
      ::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) {
    const int code = lastError();
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) {
      throw NameHeld("claim " + quoted(path) + ": another process holds it", code);
    }
    throw SystemError("create " + quoted(path), code);
  }
  const bool created = ::GetLastError() != ERROR_ALREADY_EXISTS;
  BY_HANDLE_FILE_INFORMATION information;
  if (!::GetFileInformationByHandle(file.get(), &information)) {
    const int code = lastError();
    if (created) removeOnClose(file.get());
    throw SystemError("read the information of " + quoted(path), code);
  }
  if (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    throwNotAFile(path, "not a file");
  }
  if (information.nNumberOfLinks > 1) throwNotAFile(path, "a file with other links");
  // A leftover of an earlier run is emptied; a new file is empty already (and emptying it would
  // fail on a full disk under some file systems).
  const bool empty = information.nFileSizeLow == 0 && information.nFileSizeHigh == 0;
  if (!empty && !::SetEndOfFile(file.get())) {
    throw SystemError("empty " + quoted(path), lastError());
  }
  OutputFile output;
  output.handle_ = FileHandle(asInteger(file.release()));
  output.path_ = path;
  return output;
}

void OutputFile::write(std::span<const char> data) {
  while (!data.empty()) {
    DWORD written = 0;
    if (!::WriteFile(asHandle(handle_.get()), data.data(), pieceLength(data.size()), &written,
                     nullptr)) {
      throw SystemError("write " + quoted(path_), lastError());
    }
    data = data.subspan(written);
  }
}

void OutputFile::flushToDisk() {
  if (!::FlushFileBuffers(asHandle(handle_.get())))
    throw SystemError("flush " + quoted(path_), lastError());
}

void OutputFile::close() {
  if (!handle_.close()) throw SystemError("close " + quoted(path_), lastError());
}

bool OutputFile::isOpen() const { return handle_.valid(); }

// FILE_RENAME_INFO ends in the new name, so it is built in a buffer of the whole size. The name
// must be a full path, as the target is. Only a failed rename throws.
void OutputFile::renameOver(const Path& target, const std::optional<Path>&) {
  if (whatHolds(target) == NameHolder::Other) {
    throw NotAFile("rename " + quoted(path_) + " to " + quoted(target) + ": " + quoted(target) +
                       " is not a file, left as it is",
                   ERROR_FILE_EXISTS, target);
  }
  const std::size_t nameBytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::copy(target.begin(), target.end(), info->FileName);
  if (!::SetFileInformationByHandle(asHandle(handle_.get()), FileRenameInfo, info,
                                    static_cast<DWORD>(buffer.size()))) {
    throw SystemError("rename " + quoted(path_) + " to " + quoted(target), lastError());
  }
  // In place now: what follows only makes the new name durable, and must not fail the rename
  // (the caller would discard the file that now has the target's name).
  path_ = target;
  ::FlushFileBuffers(asHandle(handle_.get()));
  handle_.close();
}

bool OutputFile::setLastWriteTime(FileTime time) {
  const FILETIME lastWrite = {time.low, time.high};
  return ::SetFileTime(asHandle(handle_.get()), nullptr, nullptr, &lastWrite);
}

void OutputFile::discard() noexcept {
  if (!isOpen()) return;
  FILE_DISPOSITION_INFO disposition = {TRUE};
  const bool marked = ::SetFileInformationByHandle(asHandle(handle_.get()), FileDispositionInfo,
                                                   &disposition, sizeof disposition);
  handle_.close();
  if (!marked) ::DeleteFileW(path_.c_str());
}

InputFile InputFile::open(const Path& path) {
  win32::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) throw SystemError("open " + quoted(path), lastError());
  InputFile input;
  input.handle_ = FileHandle(asInteger(file.release()));
  input.path_ = path;
  return input;
}

std::size_t InputFile::read(std::span<char> buffer) {
  DWORD count = 0;
  if (!::ReadFile(asHandle(handle_.get()), buffer.data(), pieceLength(buffer.size()), &count,
                  nullptr)) {
    throw SystemError("read " + quoted(path_), lastError());
  }
  return count;
}

FileIdentity InputFile::identity() const {
  const std::optional<FileIdentity> identity = identityOf(asHandle(handle_.get()));
  if (!identity) throw SystemError("read the information of " + quoted(path_), lastError());
  return *identity;
}

// The path's length is not known in advance: a truncated result fills the buffer exactly.
std::optional<std::uint64_t> roomOnVolumeOf(const Path& folder) {
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart;
}

Path programFilePath() {
  for (std::size_t size = MAX_PATH;; size *= 2) {
    std::vector<wchar_t> buffer(size);
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) throw SystemError("read the program path", lastError());
    if (length < buffer.size()) return Path(buffer.data(), length);
    if (size >= kMaxProgramPathUnits) {
      throw SystemError(
          "program path longer than " + std::to_string(kMaxProgramPathUnits) + " UTF-16 units",
          ERROR_INSUFFICIENT_BUFFER);
    }
  }
}

namespace detail {

// GetLastError holds the reason of a failure.
bool closeNativeFile(std::intptr_t native) noexcept { return ::CloseHandle(asHandle(native)); }

}  // namespace detail
}  // namespace tovu::platform
