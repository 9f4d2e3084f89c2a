#pragma once
// Brings one local file up to date from its URL: compares the server's last-modified time with
// the local last-write time, downloads through the dialog when they differ, proves the download
// authentic, puts it in place and stamps it with the server's time.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileTime.h"
#include "platform/Path.h"
#include "update/Limits.h"
#include "update/Signature.h"
#include "web/SignatureFetch.h"

namespace tovu::update {

// Update outcome; the values are the ones UpdateFile has always returned.
enum class UpdateOutcome {
  Current = 0,       // already current, or just replaced
  FailedKept = 1,    // not updated; a local file existed
  FailedAbsent = 2,  // not updated; there was no local file
};

inline constexpr char kTempFileName[] = "downtemp.tmp";
using web::kSignatureSuffix;
inline constexpr char kInUseText[] = "本地文件占用中因此无法更新，请退出程序后再试";
// Shown, with the path after it, when something other than a file is at one of the launcher's
// names: it is left as it is, and the update goes through once the name is free.
inline constexpr char kNotAFileText[] = "此处不是文件因此无法更新，请移走后再试：";
// Shown when another launcher in the same folder is updating the program at this moment.
inline constexpr char kBusyText[] = "另一个更新程序正在更新，请稍后再试";

// A signature that passed every check that needs no file.
struct CheckedSignature {
  std::string text;
  MinisignSignature parsed;
  std::int64_t signedAt = 0;
};

// `text` parsed and checked against `key` and `fileName`; throws SignatureFailure.
CheckedSignature checkSignatureText(std::string text, const PublicKey& key,
                                    std::string_view fileName);

// The signature kept beside an installed program, read and checked as UpdateFile takes it (at
// most kMaxSignatureFileBytes). Throws with the reason it does not hold; UpdateFile then counts
// it as none.
CheckedSignature readKeptSignature(const platform::Path& keptPath, const PublicKey& key,
                                   std::string_view fileName);

// The release rule: what UpdateFile does with an offered release whose signature holds, against
// the installed one (its kept signature, when one holds) and this computer's clock `now` (Unix
// seconds). No header of the server's takes part: only signed bytes and this computer's clock.
//   - The same signature as the kept one is the installed release: when the installed bytes are
//     its own (`installedMatches`, asked only then) nothing is downloaded and the program's time
//     stays (KeepTime), else it is downloaded again.
//   - The kept timestamp is a floor only while it lies no more than kClockSlackSeconds after
//     `now`: one further ahead was signed on a computer whose clock ran ahead (or this one's is
//     behind), and must not refuse every later release. Without a floor the offered release is
//     downloaded.
//   - Under a floor: a release signed more than kClockSlackSeconds after `now` is refused
//     (RefuseFuture: taken, it would become a floor that refuses the maker's later releases), an
//     older one is refused (a replay), another one with the same timestamp too; a newer one is
//     downloaded.
enum class ReleaseStep { RefuseOlder, RefuseSameTimestamp, RefuseFuture, KeepTime, Download };
struct SignedRelease {
  std::string_view signedBytes;  // signatureIdentity: what the maker's key signed
  std::int64_t signedAt = 0;
};
// Whether `signedAt` lies more than kClockSlackSeconds after `now`.
bool signedInTheFuture(std::int64_t signedAt, std::int64_t now);
// `kept`: null when no kept signature holds.
ReleaseStep releaseStep(const SignedRelease& offered, const SignedRelease* kept, std::int64_t now,
                        const std::function<bool()>& installedMatches);

// The signed lines of a signature (signature, trusted comment, global signature): two files
// that agree here are the same signature whatever their untrusted comments say.
std::string signatureIdentity(const MinisignSignature& signature);

// This computer's clock, in Unix seconds.
std::int64_t nowSeconds();

// `trustedKey`: the maker's minisign public key (base64 line). The download must carry a valid
// signature by it at Url + ".minisig" whose trusted comment names FileName's own name.
UpdateOutcome UpdateFile(const std::string& url, const platform::Path& fileName,
                         std::string_view trustedKey);
// UpdateFile with the server's time already asked of it (nullopt: the HEAD gave none), for a
// caller that asked it beside other work.
UpdateOutcome UpdateFile(const std::string& url, const platform::Path& fileName,
                         std::string_view trustedKey,
                         const std::optional<platform::FileTime>& serverTime);

}  // namespace tovu::update
