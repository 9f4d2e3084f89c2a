#pragma once
// The authenticity check of a downloaded program: a detached minisign signature
// (https://jedisct1.github.io/minisign), Ed25519 over the file's BLAKE2b-512 digest, verified
// with libsodium against the maker's public key that the build embeds.
//
// Use, in this order:
//   PublicKey key = parsePublicKey(build::kPublicKey);
//   MinisignSignature sig = parseSignature(textOfTheMinisigFile);
//   verifyWithoutFile(key, sig, "tovu.exe");  before the download, giving the signing time
//   Blake2b512 hash; hash.update(...) for every piece as it arrives  (or digestFile(path))
//   verifyFileDigest(key, sig, hash.digest());
// Every failure throws SignatureFailure; the check passed when verifyFileDigest returns.

#include <sodium/crypto_generichash.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/NamedError.h"
#include "platform/Path.h"
#include "update/Limits.h"

namespace tovu::platform {
struct FileIdentity;
}

namespace tovu::update {

inline constexpr std::size_t kKeyIdBytes = 8;
inline constexpr std::size_t kEd25519PointBytes = 32;
inline constexpr std::size_t kEd25519SignatureBytes = 64;
inline constexpr std::size_t kBlake2b512Bytes = 64;

enum class SignatureError {
  BadPublicKey,          // the embedded key is not a usable minisign Ed25519 public key
  SignatureTooLarge,     // the signature file is above kMaxSignatureFileBytes
  BadFormat,             // not four lines with the expected prefixes and sizes
  BadBase64,             // a base64 line that is not strictly valid
  UnsupportedAlgorithm,  // anything but "ED" (prehashed Ed25519); legacy "Ed" is refused
  KeyIdMismatch,         // made with another key than the embedded one
  NonCanonical,          // S not below the group order
  BadSignature,          // the signature does not match the file's digest
  BadGlobalSignature,    // the trusted comment is not the one that was signed
  WrongFileName,         // the trusted comment does not name the expected file
  NoTimestamp,           // the trusted comment has no "timestamp:" field of decimal seconds
  FutureTimestamp,       // signed more than a day after this computer's clock (a wrong clock)
  ReadFailed,            // the downloaded file could not be read for hashing
  CryptoLibrary,         // libsodium could not start
};

constexpr auto nameTable(SignatureError) {
  using enum SignatureError;
  return std::to_array<platform::Named<SignatureError>>({
      {BadPublicKey, "BadPublicKey"},
      {SignatureTooLarge, "SignatureTooLarge"},
      {BadFormat, "BadFormat"},
      {BadBase64, "BadBase64"},
      {UnsupportedAlgorithm, "UnsupportedAlgorithm"},
      {KeyIdMismatch, "KeyIdMismatch"},
      {NonCanonical, "NonCanonical"},
      {BadSignature, "BadSignature"},
      {BadGlobalSignature, "BadGlobalSignature"},
      {WrongFileName, "WrongFileName"},
      {NoTimestamp, "NoTimestamp"},
      {FutureTimestamp, "FutureTimestamp"},
      {ReadFailed, "ReadFailed"},
      {CryptoLibrary, "CryptoLibrary"},
  });
}
using platform::to_string;

using SignatureFailure = platform::NamedError<SignatureError>;

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> keyId{};
  std::array<unsigned char, kEd25519PointBytes> point{};  // Ed25519 public key, as encoded
};

struct MinisignSignature {
  std::array<unsigned char, 2> algorithm{};
  std::array<unsigned char, kKeyIdBytes> keyId{};
  std::array<unsigned char, kEd25519SignatureBytes> signature{};  // R ‖ S, as in the file
  std::string trustedComment;                                     // the text after the prefix
  std::array<unsigned char, kEd25519SignatureBytes> globalSignature{};
};

using Blake2b512Digest = std::array<unsigned char, kBlake2b512Bytes>;

// The base64 line of a minisign .pub file: 42 bytes, "Ed", key id, Ed25519 point. The point is
// checked to be canonical and in Ed25519's prime-order group (on the curve, neither of small order
// nor with a small-order part), as every minisign key is. Throws SignatureFailure(BadPublicKey).
PublicKey parsePublicKey(std::string_view base64Line);

// The text of a .minisig file: four lines (LF or CR LF; what follows them is ignored, as minisign
// ignores it), comment prefixes checked, both base64 lines decoded to exactly 74 and 64 bytes.
// The algorithm is not judged here.
MinisignSignature parseSignature(std::string_view fileText);

// BLAKE2b-512, fed while bytes stream in.
class Blake2b512 {
 public:
  Blake2b512();

  void update(std::span<const unsigned char> bytes);
  void update(std::span<const char> bytes);
  // The digest of everything so far; more bytes may follow.
  Blake2b512Digest digest() const;

 private:
  crypto_generichash_state state_;
};

// The digest of a file's bytes, read in binary mode. Throws SignatureFailure(ReadFailed) with
// the system's reason, or when the file changed while it was read. `hashed`: set to the
// identity of the very file whose bytes these are.
Blake2b512Digest digestFile(const platform::Path& path, platform::FileIdentity* hashed = nullptr);

// The checks verifyWithoutFile makes, in the order it makes them.
enum class SignatureStep {
  Algorithm,        // "ED"
  KeyId,            // the maker's key
  GlobalSignature,  // both S canonical, the global signature over signature ‖ trusted comment
  FileName,         // the trusted comment's "file:" field
  Timestamp,        // the trusted comment's "timestamp:" field
};

// Told of each step as it ends: `failure` is null when it passed, else the failure that
// verifyWithoutFile throws next (no step follows it). A report can so say what was checked
// without knowing the order of the checks.
using SignatureStepObserver =
    std::function<void(SignatureStep step, const SignatureFailure* failure)>;

// What can be checked before the file is there: algorithm "ED", key id, both S canonical, the
// global signature over signature ‖ trusted comment, then that a tab-separated field of the
// trusted comment is exactly "file:" + expectedFileName and another is "timestamp:" + decimal
// seconds. Returns those seconds (when the release was signed). Throws SignatureFailure; one
// outside the steps (the crypto library cannot start) is told to no observer.
std::int64_t verifyWithoutFile(const PublicKey& key, const MinisignSignature& signature,
                               std::string_view expectedFileName,
                               const SignatureStepObserver& observer = {});

// The rest, once the file's digest is known: the Ed25519 signature of the digest (algorithm,
// key id and S are checked again, so it stands on its own). Throws SignatureFailure.
void verifyFileDigest(const PublicKey& key, const MinisignSignature& signature,
                      std::span<const unsigned char, kBlake2b512Bytes> digest);

// A signature that passed every check that needs no file: its text, as parsed, and when it was
// signed. The launcher's update and the maker's check hold the same.
struct CheckedSignature {
  std::string text;
  MinisignSignature parsed;
  std::int64_t signedAt = 0;
};

// `text` parsed and put through verifyWithoutFile against `key` and `fileName`. Throws
// SignatureFailure.
CheckedSignature checkSignatureText(std::string text, const PublicKey& key,
                                    std::string_view fileName);

}  // namespace tovu::update
