#include "update/UpdateFileU.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/HttpClient.h"
#include "platform/Diagnostics.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "update/DigestWorker.h"
#include "update/FileMTimeU.h"
#include "update/FormDownFileU.h"
#include "update/Signature.h"
#include "update/UpdateReason.h"
#include "web/GetUrlModiTimeU.h"
#include "web/SignatureFetch.h"

namespace tovu::update {

namespace {

constexpr char kTemporarySuffix[] = ".tmp";

}  // namespace

CheckedSignature checkSignatureText(std::string text, const PublicKey& key,
                                    std::string_view fileName) {
  CheckedSignature checked{std::move(text), {}, 0};
  checked.parsed = parseSignature(checked.text);
  checked.signedAt = verifyWithoutFile(key, checked.parsed, fileName);
  return checked;
}

CheckedSignature readKeptSignature(const platform::Path& keptPath, const PublicKey& key,
                                   std::string_view fileName) {
  return checkSignatureText(platform::readSmallFile(keptPath, kMaxSignatureFileBytes), key,
                            fileName);
}

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string signatureIdentity(const MinisignSignature& signature) {
  std::string identity(signature.algorithm.begin(), signature.algorithm.end());
  identity.append(signature.keyId.begin(), signature.keyId.end());
  identity.append(signature.signature.begin(), signature.signature.end());
  identity += signature.trustedComment;
  identity.append(signature.globalSignature.begin(), signature.globalSignature.end());
  return identity;
}

bool signedInTheFuture(std::int64_t signedAt, std::int64_t now) {
  return signedAt > now && signedAt - now > kClockSlackSeconds;
}

namespace {

// The signature kept beside the installed program, when there is one that holds: readable,
// well formed, by the maker's key, for this file, with the program beside it (`programExists`).
// Anything else counts as none; it is replaced after the next verified update.
std::optional<CheckedSignature> keptSignature(const platform::Path& keptPath, bool programExists,
                                              const PublicKey& key, std::string_view fileName) {
  if (!programExists || !platform::fileExists(keptPath)) return std::nullopt;
  try {
    return readKeptSignature(keptPath, key, fileName);
  } catch (const std::exception& e) {
    platform::writeDiagnostic("kept signature",
                              reasonText(UpdateReason::KeptSignatureNone, reasonText(e)));
    return std::nullopt;
  }
}

// Whether the local program is the release the signature covers. The kept signature carries
// the program's time from when its bytes were proven: while the two times agree, they are.
bool programMatches(const platform::Path& program, const platform::Path& keptPath,
                    const PublicKey& key, const CheckedSignature& signature) {
  const platform::FileTime programTime = platform::readLastWriteTime(program);
  if (programTime != platform::FileTime{} && programTime == platform::readLastWriteTime(keptPath)) {
    return true;
  }
  try {
    verifyFileDigest(key, signature.parsed, digestFile(program));
  } catch (const std::exception& e) {
    platform::writeDiagnostic("installed program",
                              reasonText(UpdateReason::NotKeptRelease, reasonText(e)));
    return false;
  }
  // Proven now: the next launch need not hash it again.
  if (!platform::writeLastWriteTime(keptPath, programTime)) {
    platform::writeDiagnostic("kept signature",
                              reasonText(UpdateReason::TimeNotSet,
                                         "the program's time could not be given to the kept "
                                         "signature; the next launch hashes the program again"));
  }
  return true;
}

// The release's signature, kept beside its program: written to a temporary name with the
// program's time (`provenAt`, when the program has one), flushed, renamed. Throws; nothing of
// the temporary stays.
void keepSignature(const platform::Path& keptPath, const std::string& text,
                   const std::optional<platform::FileTime>& provenAt) {
  const platform::Path temporary = keptPath + platform::pathFromUtf8(kTemporarySuffix);
  platform::OutputFile file;
  try {
    file = platform::OutputFile::claim(temporary);
    file.write(text);
    if (provenAt) file.setLastWriteTime(*provenAt);
    file.flushToDisk();
    file.renameOver(keptPath, temporary);  // its own mode: a signature is no program
  } catch (const std::exception& e) {
    file.discard();
    throw UpdateFailure(UpdateReason::KeepSignature, e.what());
  }
}

// A kept signature's file as it was, to be put back.
struct KeptFile {
  std::string text;
  platform::FileTime time;
};

// The GET must answer with the file the HEAD announced: a valid Last-Modified other than the
// HEAD's (a cache's older copy, another edge's file) fails the download before its body.
ResponseCheck sameFileAsAnnounced(const platform::FileTime& announced) {
  return [announced](const net::HttpClient& client) {
    if (!web::servesAnnouncedFile(client.headerLines(), announced)) {
      throw UpdateFailure(UpdateReason::OtherLastModified,
                          "the download's Last-Modified differs from the HEAD's");
    }
  };
}

// Without it a failed rename leaves the new release's signature, which refuses nothing newer.
std::optional<KeptFile> readIfThere(const platform::Path& path) {
  try {
    return KeptFile{platform::readSmallFile(path, kMaxSignatureFileBytes),
                    platform::readLastWriteTime(path)};
  } catch (const std::exception& e) {
    platform::writeDiagnostic("kept signature",
                              reasonText(UpdateReason::RestoreSignature, reasonText(e)));
    return std::nullopt;
  }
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

// Downloads through the dialog into the claimed file, checks its digest, stamps it with the
// server's time through its handle, keeps its signature (on disk before the program moves, so
// that no state has the new program without its floor), and puts it in place while it is still
// held open; false when the dialog ended without a complete file. When the rename fails, the
// signature kept before (`hadKept`: one that held) is put back. A launcher that finds the
// program put in place by another one meanwhile (it has the announced time) leaves it: true.
bool downloadAndPutInPlace(const std::string& url, const platform::Path& program,
                           const platform::FileTime& announced, const PublicKey& key,
                           const CheckedSignature& signature, bool existed, bool hadKept) {
  const platform::Path download = platform::joinPath(platform::folderOf(program), kTempFileName);
  const platform::Path keptPath = program + platform::pathFromUtf8(kSignatureSuffix);
  std::optional<platform::OutputFile> file = claimDownload(download);
  try {
    if (platform::readLastWriteTime(program) == announced) {
      file->discard();
      return true;
    }
    // Read under the claim: no other launcher changes it now.
    const std::optional<KeptFile> keptBefore = hadKept ? readIfThere(keptPath) : std::nullopt;
    DigestWorker digest;
    const DownOutcome downResult =
        DownFile(url, download,
                 {.observer = [&digest](std::span<const char> piece) { digest.update(piece); },
                  .checkResponse = sameFileAsAnnounced(announced),
                  .keepOpen = &file});
    if (downResult != DownOutcome::Complete || !file) {
      if (file) file->discard();
      return false;
    }
    verifyFileDigest(key, signature.parsed, digest.digest());
    const bool stamped = file->setLastWriteTime(announced);
    if (!stamped) {
      platform::writeDiagnostic("stamp", reasonText(UpdateReason::TimeNotSet,
                                                    "the download's time could not be set; the "
                                                    "next launch asks the server again"));
    }
    keepSignature(keptPath, signature.text,
                  stamped ? std::optional<platform::FileTime>(announced) : std::nullopt);
    try {
      file->renameOver(program, existed ? std::optional<platform::Path>(program) : std::nullopt);
    } catch (const std::exception& renameFailure) {
      try {
        if (keptBefore) {
          keepSignature(keptPath, keptBefore->text, keptBefore->time);
        } else {
          platform::deleteFile(keptPath);
        }
      } catch (const std::exception& e) {
        // The new release's signature stays: a floor above the old program refuses nothing
        // newer, and the next run downloads the release again.
        platform::writeDiagnostic("update",
                                  reasonText(UpdateReason::RestoreSignature, reasonText(e)));
      }
      if (dynamic_cast<const platform::NotAFile*>(&renameFailure)) throw;
      throw UpdateFailure(UpdateReason::Rename, renameFailure.what());
    }
    return true;
  } catch (...) {
    if (file) file->discard();
    throw;
  }
}

}  // namespace

ReleaseStep releaseStep(const SignedRelease& offered, const SignedRelease* kept, std::int64_t now,
                        const std::function<bool()>& installedMatches) {
  if (kept && offered.signedBytes == kept->signedBytes) {
    return installedMatches() ? ReleaseStep::KeepTime : ReleaseStep::Download;
  }
  if (!kept || signedInTheFuture(kept->signedAt, now)) return ReleaseStep::Download;
  if (signedInTheFuture(offered.signedAt, now)) return ReleaseStep::RefuseFuture;
  if (offered.signedAt < kept->signedAt) return ReleaseStep::RefuseOlder;
  if (offered.signedAt == kept->signedAt) return ReleaseStep::RefuseSameTimestamp;
  return ReleaseStep::Download;
}

UpdateOutcome UpdateFile(const std::string& url, const platform::Path& fileName,
                         std::string_view trustedKey) {
  platform::FileTime serverTime;
  const bool answered = web::GetUrlModiTime(url, serverTime);
  return UpdateFile(url, fileName, trustedKey, answered ? std::optional(serverTime) : std::nullopt);
}

namespace {

// The launcher's names beside the program: its own, its kept signature's, and the temporaries
// of both.
std::vector<platform::Path> namesOf(const platform::Path& program) {
  const platform::Path kept = program + platform::pathFromUtf8(kSignatureSuffix);
  return {program, kept, kept + platform::pathFromUtf8(kTemporarySuffix),
          platform::joinPath(platform::folderOf(program), kTempFileName)};
}

// Says which of the launcher's names holds something other than a file (a folder, a FIFO, a
// device, a link): such a thing is never moved, filled or removed, so the update cannot go on
// until the name is free.
void refuseNonFiles(const platform::Path& program) {
  for (const platform::Path& name : namesOf(program)) {
    if (platform::whatHolds(name) == platform::NameHolder::Other) {
      throw platform::NotAFile(platform::pathToUtf8(name) + " is not a file, left as it is", 0,
                               name);
    }
  }
}

// The failures the user is told of before the outcome's own message.
void tellUser(const std::exception& failure) {
  if (const auto* notAFile = dynamic_cast<const platform::NotAFile*>(&failure)) {
    platform::showInfoMessage(std::string(kNotAFileText) + platform::pathToUtf8(notAFile->path()));
  } else if (const auto* update = dynamic_cast<const UpdateFailure*>(&failure);
             update && update->reason() == UpdateReason::Busy) {
    platform::showInfoMessage(kBusyText);
  }
}

std::string diagnosticOf(const std::exception& failure) {
  if (dynamic_cast<const platform::NotAFile*>(&failure)) {
    return reasonText(UpdateReason::NotAFile, failure.what());
  }
  return reasonText(failure);
}

}  // namespace

UpdateOutcome UpdateFile(const std::string& url, const platform::Path& fileName,
                         std::string_view trustedKey,
                         const std::optional<platform::FileTime>& answeredTime) {
  const bool existed = platform::fileExists(fileName);
  const UpdateOutcome failed = existed ? UpdateOutcome::FailedKept : UpdateOutcome::FailedAbsent;

  if (!answeredTime) return failed;
  const platform::FileTime serverTime = *answeredTime;

  if (existed) {
    platform::FileTime localTime;
    GetFileMTime(fileName, localTime);
    if (localTime == serverTime) return UpdateOutcome::Current;
  }

  // The old program stays where it is until the new one is proven; this only asks whether it
  // could be replaced now, i.e. that it is not running.
  if (existed && !platform::canOpenExclusively(fileName)) {
    platform::writeDiagnostic("update", reasonText(UpdateReason::InUse, "the program is in use"));
    platform::showInfoMessage(kInUseText);
    return failed;
  }

  const std::string name = platform::pathToUtf8(platform::fileNameOf(fileName));
  const platform::Path keptPath = fileName + platform::pathFromUtf8(kSignatureSuffix);
  try {
    refuseNonFiles(fileName);
    const PublicKey key = parsePublicKey(trustedKey);
    // Everything about the release that can be checked comes before its first byte.
    CheckedSignature offered =
        checkSignatureText(web::fetchSignature(web::signatureUrl(url, serverTime)).text, key, name);
    const std::optional<CheckedSignature> kept = keptSignature(keptPath, existed, key, name);
    const std::string keptIdentity = kept ? signatureIdentity(kept->parsed) : std::string();
    const SignedRelease installed{keptIdentity, kept ? kept->signedAt : 0};
    const std::int64_t now = nowSeconds();
    const auto decide = [&] {
      const std::string offeredIdentity = signatureIdentity(offered.parsed);
      return releaseStep({offeredIdentity, offered.signedAt}, kept ? &installed : nullptr, now,
                         [&] { return programMatches(fileName, keptPath, key, offered); });
    };
    ReleaseStep step = decide();
    if (step == ReleaseStep::KeepTime) {
      // The answer may be a cache's from before the program's signature came, or the server's
      // before it: ask the server itself once more, under a URL nobody asked.
      platform::writeDiagnostic("signature", reasonText(UpdateReason::Recheck,
                                                        "the installed release's: asking past "
                                                        "any cache"));
      offered =
          checkSignatureText(web::fetchSignature(web::signatureRecheckUrl(url, serverTime)).text, key, name);
      step = decide();
    }
    switch (step) {
      case ReleaseStep::RefuseOlder:
        throw UpdateFailure(UpdateReason::OlderRelease,
                            "signed at " + std::to_string(offered.signedAt) +
                                ", the installed release at " + std::to_string(kept->signedAt));
      case ReleaseStep::RefuseSameTimestamp:
        throw UpdateFailure(UpdateReason::SameTimestamp,
                            "signed at " + std::to_string(offered.signedAt) +
                                " as the installed release, but another signature: a new "
                                "release must be signed later");
      case ReleaseStep::RefuseFuture:
        throw SignatureFailure(
            SignatureError::FutureTimestamp,
            "signed at " + std::to_string(offered.signedAt) + ", more than a day after this " +
                "computer's clock, " + std::to_string(now) +
                ": the signing computer's clock ran ahead, or this one's is behind; such a "
                "release is not taken, lest no later one could follow it");
      case ReleaseStep::KeepTime:
        // Only a download verified for the server's time gives the program that time: the
        // same release under a new time keeps its own, and the next launch asks again.
        platform::writeDiagnostic(
            "update",
            reasonText(UpdateReason::KeepTime,
                       "the server's signature is still the installed release's, under another "
                       "time (the same program uploaded again, its signature not yet, or a "
                       "cache); the installed program and its time stay as they are"));
        break;
      case ReleaseStep::Download:
        if (!downloadAndPutInPlace(url, fileName, serverTime, key, offered, existed,
                                   kept.has_value())) {
          return failed;
        }
        break;
    }
  } catch (const std::exception& e) {
    // Whatever failed (the signature, the dialog, the check, the kept signature, the rename),
    // the old program, its time and its kept signature are as they were.
    platform::writeDiagnostic("update", diagnosticOf(e));
    tellUser(e);
    return failed;
  }
  return UpdateOutcome::Current;
}

}  // namespace tovu::update
