#include "update/Signature.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "update/Limits.h"

namespace tovu::update {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kFileFieldPrefix = "file:";
constexpr std::string_view kTimestampFieldPrefix = "timestamp:";

// Decoded sizes: "Ed" + key id + point; algorithm + key id + R ‖ S.
constexpr std::size_t kPublicKeyBytes = 2 + kKeyIdBytes + kEd25519PointBytes;
constexpr std::size_t kSignatureLineBytes = 2 + kKeyIdBytes + kEd25519SignatureBytes;
constexpr std::size_t kSignatureFileLines = 4;

// 2^255 - 19, least significant byte first: a point's y coordinate must be below it.
constexpr std::array<unsigned char, kEd25519PointBytes> kFieldPrime = {
    0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};

// ---- libsodium ----

void ensureSodium() {
  // sodium_init picks the fastest BLAKE2b code for this processor.
  static const bool ready = sodium_init() >= 0;
  if (!ready) {
    throw SignatureFailure(SignatureError::CryptoLibrary,
                           std::string("libsodium ") + sodium_version_string() +
                               " could not start (sodium_init failed)");
  }
}

[[noreturn]] void throwBadKey(const std::string& detail) {
  throw SignatureFailure(SignatureError::BadPublicKey, detail);
}

// Compares little-endian numbers of equal length.
bool isBelow(std::span<const unsigned char> value, std::span<const unsigned char> bound) {
  for (std::size_t i = value.size(); i-- > 0;) {
    if (value[i] != bound[i]) return value[i] < bound[i];
  }
  return false;
}

// A maker's key is a multiple of the base point: libsodium checks that it is canonical, on the
// curve and in the prime-order group (which leaves out small-order and mixed-order points). The
// y comparison only names the reason.
void checkPoint(std::span<const unsigned char, kEd25519PointBytes> point) {
  std::array<unsigned char, kEd25519PointBytes> y;
  std::copy(point.begin(), point.end(), y.begin());
  y.back() &= 0x7f;
  if (!isBelow(y, kFieldPrime)) {
    throwBadKey("the point's y coordinate is not below 2^255-19 (a non-canonical encoding)");
  }
  if (crypto_core_ed25519_is_valid_point(point.data()) != 1) {
    throwBadKey(
        "the 32 key bytes are not a point of Ed25519's prime-order group (not on the "
        "curve, of small order, or with a small-order part)");
  }
}

// ---- text ----

constexpr int kNotBase64 = -1;

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return kNotBase64;
}

std::string describeChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7f) return std::string("'") + c + "'";
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string("byte 0x") + kHex[byte >> 4] + kHex[byte & 0xf];
}

// Standard alphabet, padded to a multiple of four characters; whitespace and padding inside are
// refused. The bits after the last byte are ignored, as minisign ignores them.
std::vector<unsigned char> decodeBase64(std::string_view text, std::string_view what) {
  auto fail = [&](const std::string& detail) -> void {
    throw SignatureFailure(SignatureError::BadBase64, std::string(what) + ": " + detail);
  };
  if (text.empty()) fail("empty");
  if (text.size() % 4 != 0) {
    fail("length " + std::to_string(text.size()) + " is not a multiple of 4");
  }
  std::size_t padding = 0;
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t dataChars = text.size() - padding;
  std::vector<unsigned char> bytes;
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int bitCount = 0;
  for (std::size_t i = 0; i < dataChars; ++i) {
    const int value = base64Value(text[i]);
    if (value == kNotBase64) {
      fail(describeChar(text[i]) + " at offset " + std::to_string(i) + " is not base64");
    }
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      bytes.push_back(static_cast<unsigned char>(bits >> bitCount));
      bits &= (1u << bitCount) - 1;
    }
  }
  return bytes;
}

template <std::size_t N>
std::array<unsigned char, N> decodeExactly(std::string_view text, std::string_view what,
                                           SignatureError sizeError) {
  std::vector<unsigned char> bytes = decodeBase64(text, what);
  if (bytes.size() != N) {
    throw SignatureFailure(sizeError, std::string(what) + " decodes to " +
                                          std::to_string(bytes.size()) + " bytes, expected " +
                                          std::to_string(N));
  }
  std::array<unsigned char, N> result;
  std::copy(bytes.begin(), bytes.end(), result.begin());
  return result;
}

// As minisign prints it: the id read as a little-endian 64-bit number, in upper-case hex without
// leading zeros.
std::string keyIdText(std::span<const unsigned char, kKeyIdBytes> id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    text += kHex[*it >> 4];
    text += kHex[*it & 0xf];
  }
  const std::size_t firstDigit = std::min(text.find_first_not_of('0'), text.size() - 1);
  return text.substr(firstDigit);
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text.substr(0, kMaxQuotedCommentChars)) {
    if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  if (text.size() > kMaxQuotedCommentChars) out += "...";
  return out + "\"";
}

std::string algorithmText(std::span<const unsigned char, 2> algorithm) {
  return describeChar(static_cast<char>(algorithm[0])) + " " +
         describeChar(static_cast<char>(algorithm[1]));
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view afterPrefix(std::string_view line, std::string_view prefix, int lineNumber) {
  if (!line.starts_with(prefix)) {
    throw SignatureFailure(SignatureError::BadFormat, "line " + std::to_string(lineNumber) +
                                                          " does not begin with \"" +
                                                          std::string(prefix) + "\"");
  }
  return line.substr(prefix.size());
}

// ---- verification steps ----

void checkAlgorithm(std::span<const unsigned char, 2> algorithm) {
  if (algorithm[0] == 'E' && algorithm[1] == 'D') return;
  if (algorithm[0] == 'E' && algorithm[1] == 'd') {
    // Legacy signatures cover the raw file, which would have to be held whole; and an "ED"
    // signature relabelled "Ed" would verify as one of the 64-byte digest.
    throw SignatureFailure(SignatureError::UnsupportedAlgorithm,
                           "legacy signature (algorithm \"Ed\") refused, expected \"ED\" "
                           "(Ed25519 over the BLAKE2b-512 digest)");
  }
  throw SignatureFailure(SignatureError::UnsupportedAlgorithm,
                         "algorithm " + algorithmText(algorithm) + ", expected \"ED\"");
}

void checkKeyId(const PublicKey& key, const MinisignSignature& signature) {
  if (key.keyId == signature.keyId) return;
  throw SignatureFailure(
      SignatureError::KeyIdMismatch,
      "signed with key " + keyIdText(signature.keyId) + ", expected key " + keyIdText(key.keyId));
}

// L = 2^252 + 27742317777372353535851937790883648493, least significant byte first.
constexpr std::array<unsigned char, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// libsodium refuses S + L too (RFC 8032, 5.1.7), but without saying why; this names it.
void checkCanonicalS(std::span<const unsigned char, kEd25519SignatureBytes> signature,
                     std::string_view what) {
  if (isBelow(signature.subspan<32, 32>(), kGroupOrder)) return;
  throw SignatureFailure(
      SignatureError::NonCanonical,
      std::string(what) + ": S is not below the group order L (a non-canonical signature)");
}

void ed25519Verify(const PublicKey& key, std::span<const unsigned char> message,
                   std::span<const unsigned char, kEd25519SignatureBytes> signature,
                   SignatureError mismatch, std::string_view what) {
  // A plain Ed25519 message (not Ed25519ph): minisign signs the digest bytes themselves. Besides
  // the equation, libsodium refuses a non-canonical S, a small-order R and a small-order or
  // non-canonical key, with the same answer.
  if (crypto_sign_ed25519_verify_detached(signature.data(), message.data(), message.size(),
                                          key.point.data()) == 0) {
    return;
  }
  throw SignatureFailure(mismatch, std::string(what));
}

void checkFileName(std::string_view trustedComment, std::string_view expectedFileName) {
  const std::string wanted = std::string(kFileFieldPrefix) + std::string(expectedFileName);
  std::string_view rest = trustedComment;
  while (true) {
    const std::size_t tab = rest.find('\t');
    if (rest.substr(0, tab) == wanted) return;
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  throw SignatureFailure(
      SignatureError::WrongFileName,
      "trusted comment " + quoted(trustedComment) + " has no field " + quoted(wanted));
}

// The tab-separated field "timestamp:" followed by decimal seconds, as minisign writes it.
std::int64_t signedTimestamp(std::string_view trustedComment) {
  std::string_view rest = trustedComment;
  while (true) {
    const std::size_t tab = rest.find('\t');
    const std::string_view field = rest.substr(0, tab);
    if (field.starts_with(kTimestampFieldPrefix)) {
      const std::string_view digits = field.substr(kTimestampFieldPrefix.size());
      std::int64_t seconds = 0;
      const auto [end, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
      const bool onlyDigits =
          !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
      if (onlyDigits && error == std::errc() && end == digits.data() + digits.size()) {
        return seconds;
      }
      throw SignatureFailure(SignatureError::NoTimestamp,
                             "trusted comment field " + quoted(field) + " is not decimal seconds");
    }
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  throw SignatureFailure(SignatureError::NoTimestamp, "trusted comment " + quoted(trustedComment) +
                                                          " has no field \"timestamp:\"");
}

}  // namespace

PublicKey parsePublicKey(std::string_view base64Line) {
  ensureSodium();
  std::array<unsigned char, kPublicKeyBytes> bytes;
  try {
    bytes = decodeExactly<kPublicKeyBytes>(base64Line, "public key", SignatureError::BadPublicKey);
  } catch (const SignatureFailure& failure) {
    throwBadKey(failure.detail());
  }
  if (bytes[0] != 'E' || bytes[1] != 'd') {
    throwBadKey("begins with " + algorithmText(std::span(bytes).first<2>()) + ", expected \"Ed\"");
  }
  PublicKey key;
  std::copy_n(bytes.begin() + 2, kKeyIdBytes, key.keyId.begin());
  std::copy_n(bytes.begin() + 2 + kKeyIdBytes, kEd25519PointBytes, key.point.begin());
  checkPoint(key.point);
  return key;
}

MinisignSignature parseSignature(std::string_view fileText) {
  if (fileText.size() > kMaxSignatureFileBytes) {
    throw SignatureFailure(SignatureError::SignatureTooLarge,
                           "signature file " + std::to_string(fileText.size()) + " > " +
                               std::to_string(kMaxSignatureFileBytes) + " bytes");
  }
  // minisign reads the first four lines and ignores what follows them.
  const std::vector<std::string_view> lines = splitLines(fileText);
  if (lines.size() < kSignatureFileLines) {
    throw SignatureFailure(SignatureError::BadFormat,
                           "expected " + std::to_string(kSignatureFileLines) + " lines, found " +
                               std::to_string(lines.size()));
  }
  afterPrefix(lines[0], kUntrustedPrefix, 1);
  const auto signatureLine =
      decodeExactly<kSignatureLineBytes>(lines[1], "signature line", SignatureError::BadFormat);
  MinisignSignature signature;
  signature.trustedComment = std::string(afterPrefix(lines[2], kTrustedPrefix, 3));
  signature.globalSignature = decodeExactly<kEd25519SignatureBytes>(
      lines[3], "global signature line", SignatureError::BadFormat);
  const std::span<const unsigned char> fields(signatureLine);
  const auto algorithm = fields.first(signature.algorithm.size());
  const auto keyId = fields.subspan(algorithm.size(), signature.keyId.size());
  const auto rs = fields.subspan(algorithm.size() + keyId.size());
  std::copy(algorithm.begin(), algorithm.end(), signature.algorithm.begin());
  std::copy(keyId.begin(), keyId.end(), signature.keyId.begin());
  std::copy(rs.begin(), rs.end(), signature.signature.begin());
  return signature;
}

Blake2b512::Blake2b512() {
  ensureSodium();
  if (crypto_generichash_init(&state_, nullptr, 0, kBlake2b512Bytes) != 0) {
    throw SignatureFailure(SignatureError::CryptoLibrary, "BLAKE2b-512 could not start");
  }
}

void Blake2b512::update(std::span<const unsigned char> bytes) {
  crypto_generichash_update(&state_, bytes.data(), bytes.size());
}

void Blake2b512::update(std::span<const char> bytes) {
  update(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

Blake2b512Digest Blake2b512::digest() const {
  // Finishing ends a state, so finish a copy and leave this one open for more bytes.
  crypto_generichash_state finished = state_;
  Blake2b512Digest digest;
  if (crypto_generichash_final(&finished, digest.data(), digest.size()) != 0) {
    throw SignatureFailure(SignatureError::CryptoLibrary, "BLAKE2b-512 gave no digest");
  }
  return digest;
}

namespace {

// Runs one step of verifyWithoutFile and tells the observer how it ended.
template <typename Check>
void runStep(SignatureStep step, const SignatureStepObserver& observer, Check&& check) {
  try {
    check();
  } catch (const SignatureFailure& failure) {
    if (observer) observer(step, &failure);
    throw;
  }
  if (observer) observer(step, nullptr);
}

}  // namespace

std::int64_t verifyWithoutFile(const PublicKey& key, const MinisignSignature& signature,
                               std::string_view expectedFileName,
                               const SignatureStepObserver& observer) {
  ensureSodium();
  runStep(SignatureStep::Algorithm, observer, [&] { checkAlgorithm(signature.algorithm); });
  runStep(SignatureStep::KeyId, observer, [&] { checkKeyId(key, signature); });
  runStep(SignatureStep::GlobalSignature, observer, [&] {
    checkCanonicalS(signature.signature, "signature");
    std::vector<unsigned char> signedComment(signature.signature.begin(),
                                             signature.signature.end());
    signedComment.insert(signedComment.end(), signature.trustedComment.begin(),
                         signature.trustedComment.end());
    checkCanonicalS(signature.globalSignature, "global signature");
    ed25519Verify(key, signedComment, signature.globalSignature, SignatureError::BadGlobalSignature,
                  "the global signature does not match the signature and trusted comment "
                  "(the trusted comment was changed)");
  });
  runStep(SignatureStep::FileName, observer,
          [&] { checkFileName(signature.trustedComment, expectedFileName); });
  std::int64_t signedAt = 0;
  runStep(SignatureStep::Timestamp, observer,
          [&] { signedAt = signedTimestamp(signature.trustedComment); });
  return signedAt;
}

void verifyFileDigest(const PublicKey& key, const MinisignSignature& signature,
                      std::span<const unsigned char, kBlake2b512Bytes> digest) {
  ensureSodium();
  checkAlgorithm(signature.algorithm);
  checkKeyId(key, signature);
  checkCanonicalS(signature.signature, "signature");
  ed25519Verify(key, digest, signature.signature, SignatureError::BadSignature,
                "the signature does not match the file's BLAKE2b-512 digest");
}

CheckedSignature checkSignatureText(std::string text, const PublicKey& key,
                                    std::string_view fileName) {
  CheckedSignature checked{std::move(text), {}, 0};
  checked.parsed = parseSignature(checked.text);
  checked.signedAt = verifyWithoutFile(key, checked.parsed, fileName);
  return checked;
}

}  // namespace tovu::update
