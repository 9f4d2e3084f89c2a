#pragma once
// The update layer's reasons: why an update did not go through, and the notes of what it met on
// its way, as values. A diagnostics line names its reason first ("OlderRelease: signed
// at ..."), as the network's and the signature's errors do.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/NamedError.h"

namespace tovu::update {

enum class UpdateReason {
  NoServerTime,       // the HEAD gave no time, so nothing can be compared
  InUse,              // the installed program is running, so it cannot be replaced
  Busy,               // another launcher is updating the program in this folder
  NotAFile,           // something other than a file is at one of the launcher's names
  OlderRelease,       // the offered release was signed before the installed one (a replay)
  SameTimestamp,      // another signature with the installed release's timestamp
  OtherLastModified,  // the download answered with another Last-Modified than the HEAD's
  CannotDelete,       // an earlier download's file is in the way and cannot be deleted
  CannotCreate,       // the download's file cannot be created
  Cancelled,          // the user cancelled the download
  DownloadFailed,     // the download ended without a complete file
  KeepSignature,      // the release's signature could not be kept beside the program
  Rename,             // the download could not be put in place of the program
  DiskFull,           // the program's volume has no room for the release and its signature
  FileSystem,         // a file operation failed
  Unexpected,         // anything else
};

constexpr auto nameTable(UpdateReason) {
  using enum UpdateReason;
  return std::to_array<platform::Named<UpdateReason>>({
      {NoServerTime, "NoServerTime"},
      {InUse, "InUse"},
      {Busy, "Busy"},
      {NotAFile, "NotAFile"},
      {OlderRelease, "OlderRelease"},
      {SameTimestamp, "SameTimestamp"},
      {OtherLastModified, "OtherLastModified"},
      {CannotDelete, "CannotDelete"},
      {CannotCreate, "CannotCreate"},
      {Cancelled, "Cancelled"},
      {DownloadFailed, "DownloadFailed"},
      {KeepSignature, "KeepSignature"},
      {Rename, "Rename"},
      {DiskFull, "DiskFull"},
      {FileSystem, "FileSystem"},
      {Unexpected, "Unexpected"},
  });
}

// What an update met on its way that is no failure: written as a diagnostics line where it
// happens, and listed in the update's result.
enum class UpdateNote {
  KeptSignatureNone,      // the kept signature does not hold: it counts as none
  NotKeptRelease,         // the installed program is not the kept signature's release
  AskedPastCaches,        // the signature is the installed release's: asked again past caches
  RecheckMismatch,        // the download does not match the signature: asked again past caches
  RecheckFailed,          // that second signature could not be fetched or checked
  InstalledReleaseStays,  // the server's signature is still the installed release's: it stays
  TimeNotSet,             // a file's last-write time could not be set
  RestoreSignature,       // after a failed rename, the earlier kept signature could not be put back
};

constexpr auto nameTable(UpdateNote) {
  using enum UpdateNote;
  return std::to_array<platform::Named<UpdateNote>>({
      {KeptSignatureNone, "KeptSignatureNone"},
      {NotKeptRelease, "NotKeptRelease"},
      {AskedPastCaches, "AskedPastCaches"},
      {RecheckMismatch, "RecheckMismatch"},
      {RecheckFailed, "RecheckFailed"},
      {InstalledReleaseStays, "InstalledReleaseStays"},
      {TimeNotSet, "TimeNotSet"},
      {RestoreSignature, "RestoreSignature"},
  });
}
using platform::to_string;

using UpdateFailure = platform::NamedError<UpdateReason>;

// DiskFull with the room the update needs on the program's volume (its release, its signature
// and their slack; at least that, where the release's length was not announced).
class NoRoom : public UpdateFailure {
 public:
  NoRoom(std::uint64_t neededBytes, const std::string& detail)
      : UpdateFailure(UpdateReason::DiskFull, detail), neededBytes_(neededBytes) {}
  std::uint64_t neededBytes() const { return neededBytes_; }

 private:
  std::uint64_t neededBytes_;
};

// A diagnostics line's reason, its name first, for a reason given with its detail (a caught
// failure's line is failureText, UpdateResult.h).
std::string reasonText(UpdateReason reason, std::string_view detail);
std::string reasonText(UpdateNote note, std::string_view detail);

}  // namespace tovu::update
