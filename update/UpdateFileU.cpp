#include "update/UpdateFileU.h"

#include <exception>
#include <optional>

#include "net/HttpClient.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "update/DigestWorker.h"
#include "update/FileMTimeU.h"
#include "update/FormDownFileU.h"
#include "update/Signature.h"
#include "web/GetUrlModiTimeU.h"

namespace tovu::update {

namespace {

constexpr char kSignatureSuffix[] = ".minisig";
constexpr char kAccept[] = "*/*";
constexpr char kUserAgent[] = "Mozilla/3.0 (compatible)";

// The detached signature, fetched into memory; its size is capped by the parser's limit.
std::string fetchSignature(const std::string& url) {
  std::string text;
  net::HttpClient client;
  client.url = url + kSignatureSuffix;
  client.accept = kAccept;
  client.userAgent = kUserAgent;
  client.bodySink = [&text](std::span<const char> piece) {
    if (text.size() + piece.size() > kMaxSignatureFileBytes) {
      throw SignatureFailure(
          SignatureError::SignatureTooLarge,
          "signature file > " + std::to_string(kMaxSignatureFileBytes) + " bytes");
    }
    text.append(piece.data(), piece.size());
  };
  client.get();
  return text;
}

// Throws unless the downloaded file is signed by the maker under the target's own name.
void verifyDownload(const std::string& url, const platform::Path& target,
                    DigestWorker& digestOfDownload, std::string_view trustedKey) {
  const PublicKey key = parsePublicKey(trustedKey);
  const MinisignSignature signature = parseSignature(fetchSignature(url));
  verifySignature(key, signature, digestOfDownload.digest(),
                  platform::pathToUtf8(platform::fileNameOf(target)));
}

// The old file is only ever replaced by a verified, complete new one, in one rename.
void putInPlace(const platform::Path& download, const platform::Path& target, bool existed) {
  platform::carryOverPermissions(download,
                                 existed ? std::optional<platform::Path>(target) : std::nullopt);
  platform::replaceFile(download, target);
}

}  // namespace

bool SameFileTime(const platform::FileTime& a, const platform::FileTime& b) {
  return a.low == b.low && a.high == b.high;
}

int UpdateFile(const std::string& url, const platform::Path& fileName,
               std::string_view trustedKey) {
  const bool existed = platform::fileExists(fileName);
  const int failed = existed ? kUpdateFailedKept : kUpdateFailedAbsent;

  platform::FileTime serverTime;
  if (!web::GetUrlModiTime(url, serverTime)) return failed;

  if (existed) {
    platform::FileTime localTime;
    GetFileMTime(fileName, localTime);
    if (SameFileTime(localTime, serverTime)) return kUpdateCurrent;
  }

  // The old program stays where it is until the new one is proven; this only asks whether it
  // could be replaced now, i.e. that it is not running.
  if (platform::fileExists(fileName) && !platform::canOpenExclusively(fileName)) {
    platform::showInfoMessage(kInUseText);
    return failed;
  }

  const platform::Path download = platform::joinPath(platform::folderOf(fileName), kTempFileName);
  try {
    DigestWorker digest;
    const int downResult =
        DownFile(url, download, [&digest](std::span<const char> piece) { digest.update(piece); });
    if (downResult != kDownComplete) {
      platform::deleteFile(download);
      return failed;
    }
    verifyDownload(url, fileName, digest, trustedKey);
    putInPlace(download, fileName, existed);
  } catch (const std::exception&) {
    // Whatever failed (the dialog, the check, the rename), the old program is still in place.
    platform::deleteFile(download);
    return failed;
  }
  SetFileMTime(fileName, serverTime);
  return kUpdateCurrent;
}

}  // namespace tovu::update
