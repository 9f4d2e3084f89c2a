#include "update/UpdateFileU.h"

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

#include "net/HttpClient.h"
#include "platform/Diagnostics.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/Timer.h"
#include "update/DigestWorker.h"
#include "update/FileMTimeU.h"
#include "update/FormDownFileU.h"
#include "update/Signature.h"
#include "web/GetUrlModiTimeU.h"

namespace tovu::update {

namespace {

constexpr char kTemporarySuffix[] = ".tmp";
constexpr char kAccept[] = "*/*";
constexpr char kUserAgent[] = "Mozilla/3.0 (compatible)";
// The whole signature fetch, name lookup and connect included, ends within this.
constexpr std::chrono::seconds kSignatureFetchLimit{30};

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

std::string fetchSignature(const std::string& url) {
  std::string text;
  net::HttpClient client;
  client.url = url + kSignatureSuffix;
  client.accept = kAccept;
  client.userAgent = kUserAgent;
  client.noCache = true;
  client.cacheControl = true;
  client.bodySink = net::cappedMemorySink(text, kMaxSignatureFileBytes);
  bool overdue = false;
  platform::Timer limit(kSignatureFetchLimit, [&] {
    overdue = true;
    client.abort();
  });
  limit.setEnabled(true);
  try {
    client.get();
  } catch (const net::HttpError& e) {
    if (overdue) {
      throw net::HttpError(net::HttpErrorReason::IdleTimeout,
                           "the signature did not arrive within " +
                               std::to_string(kSignatureFetchLimit.count()) + " s");
    }
    throw;
  }
  limit.setEnabled(false);
  if (client.statusCode() != 200) {
    throw net::HttpError(net::HttpErrorReason::BadStatus,
                         "signature: status " + std::to_string(client.statusCode()),
                         client.statusCode());
  }
  return text;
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
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Whether the local program is the release the signature covers.
bool programMatches(const platform::Path& program, const PublicKey& key,
                    const CheckedSignature& signature) {
  try {
    verifyFileDigest(key, signature.parsed, digestFile(program));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The installed release's signature, kept beside it: written to a temporary name, flushed,
// renamed. A failure here leaves the program in place and only the next replay check without it.
void keepSignature(const platform::Path& keptPath, const std::string& text) {
  const platform::Path temporary = keptPath + platform::pathFromUtf8(kTemporarySuffix);
  try {
    platform::OutputFile file = platform::OutputFile::createNew(temporary);
    file.write(text);
    file.flushToDisk();
    file.renameOver(keptPath, temporary);  // its own mode: a signature is no program
  } catch (const std::exception& e) {
    platform::writeDiagnostic("keep the signature", e.what());
    platform::deleteFile(temporary);  // closed by now; nothing of it stays
  }
}

// The GET must answer with the file the HEAD announced: a valid Last-Modified other than the
// HEAD's (a cache's older copy, another edge's file) fails the download before its body.
ResponseCheck sameFileAsAnnounced(const platform::FileTime& announced) {
  return [announced](const net::HttpClient& client) {
    const std::optional<platform::FileTime> served = web::lastModifiedOf(client.headerLines());
    if (served && *served != announced) {
      throw std::runtime_error("the download's Last-Modified differs from the HEAD's");
    }
  };
}

// Downloads through the dialog, checks the file's digest and puts it in place while it is still
// held open; false when the dialog ended without a complete file.
bool downloadAndPutInPlace(const std::string& url, const platform::Path& program,
                           const platform::FileTime& announced, const PublicKey& key,
                           const CheckedSignature& signature, bool existed) {
  const platform::Path download = platform::joinPath(platform::folderOf(program), kTempFileName);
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
    file->renameOver(program, existed ? std::optional<platform::Path>(program) : std::nullopt);
    return true;
  } catch (...) {
    if (file) file->discard();
    platform::deleteFile(download);
    throw;
  }
}

}  // namespace

ReleaseStep releaseStep(const SignedRelease& offered, const std::optional<SignedRelease>& kept,
                        const std::function<bool()>& installedMatches) {
  if (kept && offered.signedAt < kept->signedAt) return ReleaseStep::RefuseOlder;
  const bool sameRelease = kept && offered.signatureText == kept->signatureText;
  return sameRelease && installedMatches() ? ReleaseStep::Restamp : ReleaseStep::Download;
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
    platform::writeDiagnostic("update", "the program is in use");
    platform::showInfoMessage(kInUseText);
    return failed;
  }

  const std::string name = platform::pathToUtf8(platform::fileNameOf(fileName));
  const platform::Path keptPath = fileName + platform::pathFromUtf8(kSignatureSuffix);
  try {
    const PublicKey key = parsePublicKey(trustedKey);
    // Everything about the release that can be checked comes before its first byte.
    const CheckedSignature offered = checkSignatureText(fetchSignature(url), key, name);
    const std::optional<CheckedSignature> kept = keptSignature(keptPath, existed, key, name);
    const std::optional<SignedRelease> installed =
        kept ? std::optional<SignedRelease>({kept->text, kept->signedAt}) : std::nullopt;
    switch (releaseStep({offered.text, offered.signedAt}, installed,
                        [&] { return programMatches(fileName, key, offered); })) {
      case ReleaseStep::RefuseOlder:
        throw SignatureFailure(SignatureError::OlderRelease,
                               "signed at " + std::to_string(offered.signedAt) +
                                   ", the installed release at " + std::to_string(kept->signedAt));
      case ReleaseStep::Restamp:
        break;
      case ReleaseStep::Download:
        if (!downloadAndPutInPlace(url, fileName, serverTime, key, offered, existed)) return failed;
        if (!kept || kept->text != offered.text) keepSignature(keptPath, offered.text);
        break;
    }
  } catch (const std::exception& e) {
    // Whatever failed (the signature, the dialog, the check, the rename), the old program, its
    // time and its kept signature are as they were.
    platform::writeDiagnostic("update", e.what());
    return failed;
  }
  SetFileMTime(fileName, serverTime);
  return UpdateOutcome::Current;
}

}  // namespace tovu::update
