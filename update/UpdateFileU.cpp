#include "update/UpdateFileU.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/HttpClient.h"
#include "net/HttpDate.h"
#include "net/HttpResponse.h"
#include "platform/Diagnostics.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "update/DigestWorker.h"
#include "update/FileMTimeU.h"
#include "update/FormDownFileU.h"
#include "update/Signature.h"
#include "update/UpdateReason.h"
#include "web/GetUrlModiTimeU.h"

namespace tovu::update {

namespace {

constexpr char kTemporarySuffix[] = ".tmp";
constexpr char kAccept[] = "*/*";
constexpr char kUserAgent[] = "Mozilla/3.0 (compatible)";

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

namespace {

// The answer's header line `name` as an HTTP date.
std::optional<platform::FileTime> headerDate(const std::vector<std::string>& lines,
                                             std::string_view name) {
  const std::optional<std::string> value = net::firstFieldValue(lines, name);
  return value ? net::parseHttpDate(*value) : std::nullopt;
}

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::int64_t unixSecondsOf(const platform::FileTime& time) {
  const auto ticks = static_cast<std::int64_t>(time.value()) -
                     static_cast<std::int64_t>(platform::kUnixEpochInFileTime);
  const auto perSecond = static_cast<std::int64_t>(platform::kFileTimeTicksPerSecond);
  return ticks / perSecond - (ticks % perSecond < 0 ? 1 : 0);
}

std::string signatureUrl(const std::string& url, const platform::FileTime& announced) {
  return url + kSignatureSuffix + "?" + std::to_string(unixSecondsOf(announced));
}

std::string signatureRecheckUrl(const std::string& url, const platform::FileTime& announced) {
  std::random_device source;
  const std::uint64_t nonce = (std::uint64_t{source()} << 32) | source();
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(nonce));
  return signatureUrl(url, announced) + "-" + hex;
}

std::string signatureIdentity(const MinisignSignature& signature) {
  std::string identity(signature.algorithm.begin(), signature.algorithm.end());
  identity.append(signature.keyId.begin(), signature.keyId.end());
  identity.append(signature.signature.begin(), signature.signature.end());
  identity += signature.trustedComment;
  identity.append(signature.globalSignature.begin(), signature.globalSignature.end());
  return identity;
}

FetchedSignature fetchSignature(const std::string& signatureUrl) {
  FetchedSignature fetched;
  net::HttpClient client;
  client.url = signatureUrl;
  client.accept = kAccept;
  client.userAgent = kUserAgent;
  client.noCache = true;
  client.cacheControl = true;
  client.bodySink = net::cappedMemorySink(fetched.text, kMaxSignatureFileBytes);
  client.overallTimeout = kSignatureFetchLimit;
  client.get();
  if (client.statusCode() != 200) {
    throw net::HttpError(net::HttpErrorReason::BadStatus,
                         "signature: status " + std::to_string(client.statusCode()),
                         client.statusCode());
  }
  fetched.lastModified = web::lastModifiedOf(client.headerLines());
  fetched.date = headerDate(client.headerLines(), "Date");
  return fetched;
}

bool answerPostdates(const FetchedSignature& fetched, const platform::FileTime& announced) {
  if (fetched.date && fetched.date->value() < announced.value()) return false;
  return fetched.lastModified && fetched.lastModified->value() >= announced.value();
}

bool servesAnnouncedFile(const std::vector<std::string>& headerLines,
                         const platform::FileTime& announced) {
  const std::optional<platform::FileTime> served = web::lastModifiedOf(headerLines);
  return !served || *served == announced;
}

void refuseFutureTimestamp(std::int64_t signedAt, const std::optional<platform::FileTime>& date) {
  const std::int64_t serverNow = date ? unixSecondsOf(*date) : nowSeconds();
  if (signedAt <= serverNow || signedAt - serverNow <= kClockSlackSeconds) return;
  throw SignatureFailure(SignatureError::FutureTimestamp,
                         "signed at " + std::to_string(signedAt) + ", more than a day after " +
                             (date ? "the server's own time (its Date), "
                                   : "this computer's clock (the server sent no Date), ") +
                             std::to_string(serverNow) +
                             ": the signing computer's clock was wrong; such a release "
                             "is not taken, lest no later one could follow it");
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
    file = platform::OutputFile::createNew(temporary);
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
    if (!servesAnnouncedFile(client.headerLines(), announced)) {
      throw UpdateFailure(UpdateReason::OtherLastModified,
                          "the download's Last-Modified differs from the HEAD's");
    }
  };
}

// Downloads through the dialog, checks the file's digest, stamps it with the server's time
// through its handle, keeps its signature (on disk before the program moves, so that no state
// has the new program without its floor), and puts it in place while it is still held open;
// false when the dialog ended without a complete file. When the rename fails, the signature
// kept before (`keptBefore`) is put back.
bool downloadAndPutInPlace(const std::string& url, const platform::Path& program,
                           const platform::FileTime& announced, const PublicKey& key,
                           const CheckedSignature& signature, bool existed,
                           const std::optional<KeptFile>& keptBefore) {
  const platform::Path download = platform::joinPath(platform::folderOf(program), kTempFileName);
  const platform::Path keptPath = program + platform::pathFromUtf8(kSignatureSuffix);
  std::optional<platform::OutputFile> file;
  try {
    DigestWorker digest;
    const DownOutcome downResult =
        DownFile(url, download,
                 {.observer = [&digest](std::span<const char> piece) { digest.update(piece); },
                  .checkResponse = sameFileAsAnnounced(announced),
                  .keepOpen = &file});
    if (downResult != DownOutcome::Complete || !file) {
      platform::deleteFile(download);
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
      throw UpdateFailure(UpdateReason::Rename, renameFailure.what());
    }
    return true;
  } catch (...) {
    if (file) file->discard();
    platform::deleteFile(download);
    throw;
  }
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

}  // namespace

ReleaseStep releaseStep(const SignedRelease& offered, const SignedRelease* kept,
                        bool answerPostdatesProgram,
                        const std::function<bool()>& installedMatches) {
  if (!kept) return ReleaseStep::Download;
  if (offered.signedAt < kept->signedAt) return ReleaseStep::RefuseOlder;
  if (offered.signedBytes != kept->signedBytes) {
    return offered.signedAt == kept->signedAt ? ReleaseStep::RefuseSameTimestamp
                                              : ReleaseStep::Download;
  }
  if (!installedMatches()) return ReleaseStep::Download;
  return answerPostdatesProgram ? ReleaseStep::Restamp : ReleaseStep::KeepTime;
}

UpdateOutcome UpdateFile(const std::string& url, const platform::Path& fileName,
                         std::string_view trustedKey) {
  platform::FileTime serverTime;
  const bool answered = web::GetUrlModiTime(url, serverTime);
  return UpdateFile(url, fileName, trustedKey, answered ? std::optional(serverTime) : std::nullopt);
}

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
    const PublicKey key = parsePublicKey(trustedKey);
    // Everything about the release that can be checked comes before its first byte.
    FetchedSignature fetched = fetchSignature(signatureUrl(url, serverTime));
    CheckedSignature offered = checkSignatureText(fetched.text, key, name);
    refuseFutureTimestamp(offered.signedAt, fetched.date);
    const std::optional<CheckedSignature> kept = keptSignature(keptPath, existed, key, name);
    const std::string keptIdentity = kept ? signatureIdentity(kept->parsed) : std::string();
    const SignedRelease installed{keptIdentity, kept ? kept->signedAt : 0};
    const auto decide = [&] {
      const std::string offeredIdentity = signatureIdentity(offered.parsed);
      return releaseStep({offeredIdentity, offered.signedAt}, kept ? &installed : nullptr,
                         answerPostdates(fetched, serverTime),
                         [&] { return programMatches(fileName, keptPath, key, offered); });
    };
    ReleaseStep step = decide();
    if (step == ReleaseStep::KeepTime) {
      // The answer may be a cache's from before the program, or the server's before the
      // program's signature came: ask the server itself once more, under a URL nobody asked.
      platform::writeDiagnostic("signature", reasonText(UpdateReason::Recheck,
                                                        "the installed release's, from an answer "
                                                        "not newer than the program: asking past "
                                                        "any cache"));
      fetched = fetchSignature(signatureRecheckUrl(url, serverTime));
      offered = checkSignatureText(fetched.text, key, name);
      refuseFutureTimestamp(offered.signedAt, fetched.date);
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
      case ReleaseStep::Restamp:
        if (!SetFileMTime(fileName, serverTime)) {
          platform::writeDiagnostic("stamp", reasonText(UpdateReason::TimeNotSet,
                                                        "the program's time could not be set; "
                                                        "the next launch asks the server again"));
        } else if (!platform::writeLastWriteTime(keptPath, serverTime)) {
          // The program carries the new time, its kept signature not: the next launch proves
          // the installed bytes by their digest instead.
          platform::writeDiagnostic(
              "stamp", reasonText(UpdateReason::TimeNotSet,
                                  "the kept signature's time could not be set; the next launch "
                                  "hashes the program"));
        }
        break;
      case ReleaseStep::KeepTime:
        // Nothing says the server's program is these bytes: its time stays, so the next launch
        // asks again, and the signature then gets there.
        platform::writeDiagnostic(
            "update",
            reasonText(UpdateReason::KeepTime,
                       "the server's signature is still the installed release's, though its "
                       "program is newer (uploaded before its signature, or a cache); the "
                       "installed program stays as it is"));
        break;
      case ReleaseStep::Download:
        if (!downloadAndPutInPlace(url, fileName, serverTime, key, offered, existed,
                                   kept ? readIfThere(keptPath) : std::nullopt)) {
          return failed;
        }
        break;
    }
  } catch (const std::exception& e) {
    // Whatever failed (the signature, the dialog, the check, the kept signature, the rename),
    // the old program, its time and its kept signature are as they were.
    platform::writeDiagnostic("update", reasonText(e));
    return failed;
  }
  return UpdateOutcome::Current;
}

}  // namespace tovu::update
