#include "update/Installation.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <span>

#include "platform/Files.h"
#include "update/DigestWorker.h"
#include "update/FormDownFileU.h"
#include "update/KeptSignature.h"
#include "update/Limits.h"
#include "update/ProgramNames.h"
#include "update/UpdateResult.h"
#include "web/SignatureFetch.h"

namespace tovu::update {
namespace {

// What the release takes on the program's volume, as far as it is known: the GET's announced
// length, else the bytes received so far.
struct ReleaseSize {
  std::int64_t announced = -1;
  std::uint64_t received = 0;
  std::size_t signatureBytes = 0;

  std::uint64_t neededBytes() const {
    const std::uint64_t program = announced >= 0 ? static_cast<std::uint64_t>(announced) : received;
    return program + signatureBytes + kRoomSlackBytes;
  }
};

std::string roomDetail(std::uint64_t needed, std::uint64_t room) {
  return "the release and its signature need " + std::to_string(needed) +
         " bytes on the program's volume, " + std::to_string(room) + " are free";
}

// The GET must answer with the file the HEAD announced: a valid Last-Modified other than the
// HEAD's (a cache's older copy, another edge's file) fails the download before its body. A
// release whose announced length cannot fit beside its signature on the program's volume is
// refused before its first byte, rather than fetched whole in vain at every launch.
ResponseCheck checkAnswer(const platform::FileTime& announced, const platform::Path& folder,
                          ReleaseSize& size) {
  return [announced, folder, &size](const net::HttpClient& client) {
    if (!web::servesAnnouncedFile(client.headerLines(), announced)) {
      throw UpdateFailure(UpdateReason::OtherLastModified,
                          "the download's Last-Modified differs from the HEAD's");
    }
    size.announced = client.contentLength();
    if (size.announced < 0) return;
    const std::optional<std::uint64_t> room = platform::roomOnVolumeOf(folder);
    if (room && *room < size.neededBytes()) {
      throw NoRoom(size.neededBytes(), roomDetail(size.neededBytes(), *room));
    }
  };
}

// A failure for want of room, wherever it came (the pre-check, the body's write, its flush,
// the kept signature's), names the room the update needs, so that the user can be told.
[[noreturn]] void rethrowNamingTheRoom(std::exception_ptr failure, const ReleaseSize& size) {
  const Failure named = failureOf(failure);
  if (named.reason == FailureReason(UpdateReason::DiskFull) && !named.neededBytes) {
    throw NoRoom(size.neededBytes(), named.detail);
  }
  std::rethrow_exception(failure);
}

// The download's file, claimed for this launcher alone before anything is fetched into it: a
// launcher beside it that is updating the same program holds it (Busy), so that at most one of
// them downloads and puts a program in place.
platform::OutputFile claimDownload(const platform::Path& download) {
  try {
    return platform::OutputFile::claim(download, /*program=*/true);
  } catch (const platform::NameHeld& e) {
    throw UpdateFailure(UpdateReason::Busy, e.what());
  } catch (const platform::NotAFile&) {
    throw;
  } catch (const platform::SystemError& e) {
    reportCannotCreate(e);
    throw UpdateFailure(UpdateReason::CannotCreate, e.what());
  }
}

// Through the dialog into the claimed file, hashed as it arrives; throws when the dialog ended
// without a complete file: the failure the dialog handed back (the check's, the GET's, the
// file's), so that the update's result names it.
Blake2b512Digest download(const Release& release, const platform::Path& download,
                          std::optional<platform::OutputFile>& file, ReleaseSize& size) {
  DigestWorker digest;
  std::exception_ptr failure;
  const DownOutcome outcome =
      DownFile(release.url, download,
               {.observer =
                    [&digest, &size](std::span<const char> piece) {
                      size.received += piece.size();
                      digest.update(piece);
                    },
                .checkResponse = checkAnswer(release.announced, platform::folderOf(download), size),
                .keepOpen = &file,
                .failure = &failure});
  if (outcome == DownOutcome::Cancelled) {
    throw UpdateFailure(UpdateReason::Cancelled, "the user cancelled the download");
  }
  if (outcome != DownOutcome::Complete || !file) {
    if (failure) std::rethrow_exception(failure);
    throw UpdateFailure(UpdateReason::DownloadFailed, "the download ended without the file");
  }
  return digest.digest();
}

// After a failed rename, the kept signature as it was before (none: none), so that the old
// program keeps its own floor.
void restoreKeptSignature(const platform::Path& keptPath, const std::optional<KeptFile>& before,
                          std::vector<UpdateNote>& notes) {
  try {
    if (before) {
      keepSignature(keptPath, before->text, before->time);
    } else {
      platform::deleteFile(keptPath);
    }
  } catch (const std::exception&) {
    // The new release's signature stays: a floor above the old program refuses nothing newer,
    // and the next run downloads the release again.
    note(notes, "update", UpdateNote::RestoreSignature, failureText(std::current_exception()));
  }
}

// The signature the downloaded bytes (their `digest`) match: the offered one, else the one the
// recheck gives when it matches them. Throws the offered one's mismatch otherwise.
const CheckedSignature& provenSignature(const Release& release, const PublicKey& key,
                                        const Blake2b512Digest& digest) {
  try {
    verifyFileDigest(key, release.signature.parsed, digest);
    return release.signature;
  } catch (const SignatureFailure& mismatch) {
    if (mismatch.reason() != SignatureError::BadSignature || !release.recheck) throw;
    const CheckedSignature* other = release.recheck();
    if (!other) throw;
    verifyFileDigest(key, other->parsed, digest);
    return *other;
  }
}

// Proven, stamped through its handle, its signature kept (on disk before the program moves, so
// that no state has the new program without its floor), and renamed while it is still open.
void putInPlace(const Release& release, platform::OutputFile& file, const platform::Path& program,
                const platform::Path& keptPath, const PublicKey& key, bool existed,
                const std::optional<KeptFile>& keptBefore, const Blake2b512Digest& digest,
                std::vector<UpdateNote>& notes) {
  const CheckedSignature& proven = provenSignature(release, key, digest);
  const bool stamped = file.setLastWriteTime(release.announced);
  if (!stamped) {
    note(notes, "stamp", UpdateNote::TimeNotSet,
         "the download's time could not be set; the next launch asks the server again");
  }
  keepSignature(keptPath, proven.text,
                stamped ? std::optional<platform::FileTime>(release.announced) : std::nullopt);
  try {
    file.renameOver(program, existed ? std::optional<platform::Path>(program) : std::nullopt);
  } catch (const std::exception& renameFailure) {
    restoreKeptSignature(keptPath, keptBefore, notes);
    if (dynamic_cast<const platform::NotAFile*>(&renameFailure)) throw;
    throw UpdateFailure(UpdateReason::Rename, renameFailure.what());
  }
}

}  // namespace

void installRelease(const Release& release, const platform::Path& program, const PublicKey& key,
                    bool existed, bool hadKept, std::vector<UpdateNote>& notes) {
  const platform::Path downloadPath = downloadTemporary(program);
  const platform::Path keptPath = keptSignaturePath(program);
  std::optional<platform::OutputFile> file = claimDownload(downloadPath);
  ReleaseSize size{.signatureBytes = release.signature.text.size()};
  try {
    if (platform::readLastWriteTime(program) == release.announced) {
      file->discard();
      return;
    }
    // Read under the claim: no other launcher changes it now.
    const std::optional<KeptFile> keptBefore =
        hadKept ? readKeptFile(keptPath, notes) : std::nullopt;
    const Blake2b512Digest digest = download(release, downloadPath, file, size);
    putInPlace(release, *file, program, keptPath, key, existed, keptBefore, digest, notes);
  } catch (...) {
    if (file) file->discard();
    rethrowNamingTheRoom(std::current_exception(), size);
  }
}

namespace {

// Why the proven program's time is not given to its kept signature now: nothing, when it may be.
std::optional<std::string> changedSinceProven(const platform::Path& program,
                                              const platform::Path& keptPath,
                                              const CheckedSignature& kept,
                                              const platform::FileIdentity& proven) {
  if (platform::fileIdentity(program) != proven) {
    return "the program is no longer the file that was proven (another launcher replaced it)";
  }
  if (platform::readSmallFile(keptPath, kMaxSignatureFileBytes) != kept.text) {
    return "the kept signature is no longer the one the program was proven by";
  }
  return std::nullopt;
}

}  // namespace

void keepProvenSignature(const platform::Path& program, const CheckedSignature& kept,
                         const platform::FileIdentity& proven, std::vector<UpdateNote>& notes) {
  const std::string unset = "the program's time is not given to the kept signature: ";
  std::optional<platform::OutputFile> claim;
  try {
    claim = platform::OutputFile::claim(downloadTemporary(program), /*program=*/true);
    const platform::Path keptPath = keptSignaturePath(program);
    if (const std::optional<std::string> why =
            changedSinceProven(program, keptPath, kept, proven)) {
      note(notes, "kept signature", UpdateNote::TimeNotSet, unset + *why);
    } else {
      keepSignature(keptPath, kept.text, proven.lastWrite);
    }
  } catch (const platform::NameHeld&) {
    note(notes, "kept signature", UpdateNote::TimeNotSet,
         unset + "another launcher is updating the program");
  } catch (...) {
    note(notes, "kept signature", UpdateNote::TimeNotSet,
         unset + failureText(std::current_exception()) +
             "; the next launch hashes the program again");
  }
  if (claim) claim->discard();
}

}  // namespace tovu::update
