#pragma once
// Brings one local file up to date from its URL: compares the server's last-modified time with
// the local last-write time, downloads through the dialog when they differ, proves the download
// authentic, puts it in place and stamps it with the server's time.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileTime.h"
#include "platform/Path.h"
#include "update/Signature.h"

namespace tovu::update {

// Update outcome; the values are the ones UpdateFile has always returned.
enum class UpdateOutcome {
  Current = 0,       // already current, or just replaced
  FailedKept = 1,    // not updated; a local file existed
  FailedAbsent = 2,  // not updated; there was no local file
};

inline constexpr char kTempFileName[] = "downtemp.tmp";
inline constexpr char kSignatureSuffix[] = ".minisig";
inline constexpr char kInUseText[] = "本地文件占用中因此无法更新，请退出程序后再试";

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

// What UpdateFile does with an offered release whose signature holds, against the installed one
// (its kept signature, when one holds): refuse an older release, only stamp the same release when
// the installed bytes are its own (`installedMatches`, asked only then), else download it.
enum class ReleaseStep { RefuseOlder, Restamp, Download };
struct SignedRelease {
  std::string_view signatureText;
  std::int64_t signedAt = 0;
};
ReleaseStep releaseStep(const SignedRelease& offered, const std::optional<SignedRelease>& kept,
                        const std::function<bool()>& installedMatches);

// The detached signature of `url` (at url + kSignatureSuffix) as UpdateFile fetches it, into
// memory past any cache: status 200 only, at most kMaxSignatureFileBytes, over within 30 s
// whatever the server does. Throws net::HttpError (a larger one: SinkFailed).
std::string fetchSignature(const std::string& url);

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
