#include "update/Signature.h"

#include <gcrypt.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// Characters of a trusted comment quoted in an error text; the rest is cut.
constexpr std::size_t kMaxQuotedCommentChars = 200;

// libgcrypt 1.10 calls log_bug (abort) in its Ed25519 field arithmetic when a coordinate of the
// public key has fewer significant limbs than the field (a top limb of zero). Limbs are 32 bits
// on i686 and 64 bits on x86_64, so a key is refused when x or y is below 2^224.
constexpr unsigned kMinCoordinateBits = 225;

// ---- libgcrypt set-up and handles ----

void ensureGcrypt() {
  static const bool ready = [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      // Nothing secret is held: only public keys and signatures.
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    return true;
  }();
  if (!ready) {
    const char* found = gcry_check_version(nullptr);
    throw SignatureFailure(SignatureError::CryptoLibrary,
                           std::string("libgcrypt ") + (found ? found : "?") +
                               " is older than the " GCRYPT_VERSION " the program was built with");
  }
}

[[noreturn]] void throwLibraryFailure(std::string_view operation, gcry_error_t error) {
  throw SignatureFailure(SignatureError::CryptoLibrary,
                         std::string(operation) + ": libgcrypt says " + gcry_strerror(error));
}

class Sexp {
 public:
  template <typename... Args>
  static Sexp build(const char* format, Args... args) {
    Sexp sexp;
    if (gcry_error_t error = gcry_sexp_build(&sexp.handle_, nullptr, format, args...)) {
      throwLibraryFailure("building an s-expression", error);
    }
    return sexp;
  }
  ~Sexp() { gcry_sexp_release(handle_); }
  Sexp(Sexp&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Sexp& operator=(Sexp&&) = delete;
  Sexp(const Sexp&) = delete;
  Sexp& operator=(const Sexp&) = delete;
  gcry_sexp_t get() const { return handle_; }

 private:
  Sexp() = default;
  gcry_sexp_t handle_ = nullptr;
};

class Mpi {
 public:
  Mpi() : handle_(gcry_mpi_new(0)) {}
  static Mpi of(unsigned long value) { return Mpi(gcry_mpi_set_ui(nullptr, value)); }
  // 32 bytes, least significant first, as Ed25519 encodes numbers.
  static Mpi fromLittleEndian(std::span<const unsigned char> bytes) {
    std::vector<unsigned char> bigEndian(bytes.rbegin(), bytes.rend());
    gcry_mpi_t handle = nullptr;
    if (gcry_error_t error =
            gcry_mpi_scan(&handle, GCRYMPI_FMT_USG, bigEndian.data(), bigEndian.size(), nullptr)) {
      throwLibraryFailure("reading a number", error);
    }
    return Mpi(handle);
  }
  ~Mpi() { gcry_mpi_release(handle_); }
  Mpi(Mpi&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Mpi& operator=(Mpi&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  Mpi(const Mpi&) = delete;
  Mpi& operator=(const Mpi&) = delete;
  gcry_mpi_t get() const { return handle_; }

 private:
  explicit Mpi(gcry_mpi_t adopted) : handle_(adopted) {}
  gcry_mpi_t handle_;
};

// ---- arithmetic in GF(2^255 - 19), for checking a public key before libgcrypt sees it ----

class Field {
 public:
  Field() {
    gcry_mpi_set_bit(p_.get(), 255);
    gcry_mpi_sub_ui(p_.get(), p_.get(), 19);
    // d = -121665 / 121666 (RFC 8032, 5.1)
    d_ = mul(sub(Mpi::of(0), Mpi::of(121665)), inverse(Mpi::of(121666)));
    // A square root of -1: 2^((p-1)/4).
    Mpi exponent;
    gcry_mpi_sub_ui(exponent.get(), p_.get(), 1);
    gcry_mpi_rshift(exponent.get(), exponent.get(), 2);
    sqrtMinusOne_ = power(Mpi::of(2), exponent);
  }

  const Mpi& prime() const { return p_; }
  const Mpi& d() const { return d_; }

  Mpi mul(const Mpi& a, const Mpi& b) const {
    Mpi r;
    gcry_mpi_mulm(r.get(), a.get(), b.get(), p_.get());
    return r;
  }
  Mpi add(const Mpi& a, const Mpi& b) const {
    Mpi r;
    gcry_mpi_addm(r.get(), a.get(), b.get(), p_.get());
    return r;
  }
  Mpi sub(const Mpi& a, const Mpi& b) const {
    Mpi r;
    gcry_mpi_subm(r.get(), a.get(), b.get(), p_.get());
    return r;
  }
  Mpi power(const Mpi& base, const Mpi& exponent) const {
    Mpi r;
    gcry_mpi_powm(r.get(), base.get(), exponent.get(), p_.get());
    return r;
  }
  // Callers pass nonzero values only: the curve's formulas never divide by zero.
  Mpi inverse(const Mpi& a) const {
    Mpi r;
    if (!gcry_mpi_invm(r.get(), a.get(), p_.get())) {
      throw SignatureFailure(SignatureError::CryptoLibrary, "no inverse modulo 2^255-19");
    }
    return r;
  }
  // A square root of `a`, if it has one (RFC 8032, 5.1.3).
  bool squareRoot(const Mpi& a, Mpi& root) const {
    Mpi exponent;
    gcry_mpi_add_ui(exponent.get(), p_.get(), 3);
    gcry_mpi_rshift(exponent.get(), exponent.get(), 3);
    Mpi candidate = power(a, exponent);
    if (!equal(mul(candidate, candidate), a)) candidate = mul(candidate, sqrtMinusOne_);
    if (!equal(mul(candidate, candidate), a)) return false;
    root = std::move(candidate);
    return true;
  }
  static bool equal(const Mpi& a, const Mpi& b) { return gcry_mpi_cmp(a.get(), b.get()) == 0; }
  static bool isZero(const Mpi& a) { return gcry_mpi_cmp_ui(a.get(), 0) == 0; }

 private:
  Mpi p_;
  Mpi d_;
  Mpi sqrtMinusOne_;
};

struct EdwardsPoint {
  Mpi x;
  Mpi y;
};

// Doubling on -x^2 + y^2 = 1 + d x^2 y^2 (affine; complete, so no denominator is zero).
EdwardsPoint doublePoint(const Field& f, const EdwardsPoint& point) {
  Mpi xx = f.mul(point.x, point.x);
  Mpi yy = f.mul(point.y, point.y);
  Mpi xy = f.mul(point.x, point.y);
  EdwardsPoint result;
  result.x = f.mul(f.add(xy, xy), f.inverse(f.sub(yy, xx)));
  result.y = f.mul(f.add(yy, xx), f.inverse(f.sub(f.add(Mpi::of(2), xx), yy)));
  return result;
}

// The curve's torsion has order 8: a point of small order becomes the neutral (0, 1) after three
// doublings. Such a key would let anyone forge signatures with some probability.
bool hasSmallOrder(const Field& f, const EdwardsPoint& point) {
  EdwardsPoint multiple = doublePoint(f, doublePoint(f, doublePoint(f, point)));
  return Field::isZero(multiple.x) && gcry_mpi_cmp_ui(multiple.y.get(), 1) == 0;
}

[[noreturn]] void throwBadKey(const std::string& detail) {
  throw SignatureFailure(SignatureError::BadPublicKey, detail);
}

// RFC 8032, 5.1.3, strictly: a non-canonical y is refused rather than reduced.
EdwardsPoint decodePoint(const Field& f, std::span<const unsigned char, kEd25519PointBytes> bytes) {
  std::array<unsigned char, kEd25519PointBytes> yBytes;
  std::copy(bytes.begin(), bytes.end(), yBytes.begin());
  const bool xIsOdd = (yBytes.back() & 0x80) != 0;
  yBytes.back() &= 0x7f;
  EdwardsPoint point;
  point.y = Mpi::fromLittleEndian(yBytes);
  if (gcry_mpi_cmp(point.y.get(), f.prime().get()) >= 0) {
    throwBadKey("the point's y coordinate is not below 2^255-19 (a non-canonical encoding)");
  }
  Mpi yy = f.mul(point.y, point.y);
  Mpi xx = f.mul(f.sub(yy, Mpi::of(1)), f.inverse(f.add(f.mul(f.d(), yy), Mpi::of(1))));
  if (!f.squareRoot(xx, point.x)) throwBadKey("the 32 key bytes are not a point on Ed25519");
  if (Field::isZero(point.x) && xIsOdd) {
    throwBadKey("the point's x coordinate is 0 but its sign bit is set (a non-canonical encoding)");
  }
  if ((gcry_mpi_test_bit(point.x.get(), 0) != 0) != xIsOdd) {
    point.x = f.sub(Mpi::of(0), point.x);
  }
  return point;
}

void checkPoint(std::span<const unsigned char, kEd25519PointBytes> bytes) {
  const Field field;
  EdwardsPoint point = decodePoint(field, bytes);
  if (hasSmallOrder(field, point)) {
    throwBadKey("the point has small order (the neutral element or a torsion point)");
  }
  const unsigned xBits = gcry_mpi_get_nbits(point.x.get());
  const unsigned yBits = gcry_mpi_get_nbits(point.y.get());
  if (xBits < kMinCoordinateBits || yBits < kMinCoordinateBits) {
    throwBadKey("the point's coordinates have " + std::to_string(xBits) + " and " +
                std::to_string(yBits) + " bits, at least " + std::to_string(kMinCoordinateBits) +
                " each are needed: libgcrypt aborts the process when verifying with it");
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

// Standard alphabet, padded; every deviation is refused (no whitespace, no padding inside, no
// leftover bits), so one signature has exactly one text form.
std::vector<unsigned char> decodeBase64Strict(std::string_view text, std::string_view what) {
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
  if (bits != 0) fail("the bits after the last byte are not zero (a non-canonical encoding)");
  return bytes;
}

template <std::size_t N>
std::array<unsigned char, N> decodeExactly(std::string_view text, std::string_view what,
                                           SignatureError sizeError) {
  std::vector<unsigned char> bytes = decodeBase64Strict(text, what);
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
    // Legacy signatures cover the raw file: libgcrypt cannot verify them beyond about 64 KB, and
    // an "ED" signature relabelled "Ed" would verify as one of the 64-byte digest.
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

// libgcrypt accepts S + L as well as S; minisign (and RFC 8032, 5.1.7) refuse it.
void checkCanonicalS(std::span<const unsigned char, kEd25519SignatureBytes> signature,
                     std::string_view what) {
  const auto s = signature.subspan<32, 32>();
  for (std::size_t i = s.size(); i-- > 0;) {
    if (s[i] < kGroupOrder[i]) return;
    if (s[i] > kGroupOrder[i]) break;
  }
  throw SignatureFailure(
      SignatureError::NonCanonical,
      std::string(what) + ": S is not below the group order L (a non-canonical signature)");
}

void ed25519Verify(const PublicKey& key, std::span<const unsigned char> message,
                   std::span<const unsigned char, kEd25519SignatureBytes> signature,
                   SignatureError mismatch, std::string_view what) {
  const Sexp publicKey = Sexp::build("(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                                     static_cast<int>(key.point.size()), key.point.data());
  const Sexp sigVal = Sexp::build("(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                                  signature.data() + 32);
  // A plain Ed25519 message (not Ed25519ph): minisign signs the digest bytes themselves.
  const Sexp data = Sexp::build("(data (flags eddsa) (hash-algo sha512) (value %b))",
                                static_cast<int>(message.size()), message.data());
  const gcry_error_t error = gcry_pk_verify(sigVal.get(), data.get(), publicKey.get());
  if (error == 0) return;
  if (gcry_err_code(error) == GPG_ERR_BAD_SIGNATURE) {
    throw SignatureFailure(mismatch, std::string(what));
  }
  throwLibraryFailure("verifying " + std::string(what), error);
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

std::string_view to_string(SignatureError error) {
  switch (error) {
    case SignatureError::BadPublicKey:
      return "bad public key";
    case SignatureError::SignatureTooLarge:
      return "signature too large";
    case SignatureError::BadFormat:
      return "bad signature format";
    case SignatureError::BadBase64:
      return "bad base64";
    case SignatureError::UnsupportedAlgorithm:
      return "unsupported algorithm";
    case SignatureError::KeyIdMismatch:
      return "key id mismatch";
    case SignatureError::NonCanonical:
      return "non-canonical signature";
    case SignatureError::BadSignature:
      return "bad signature";
    case SignatureError::BadGlobalSignature:
      return "bad global signature";
    case SignatureError::WrongFileName:
      return "wrong file name";
    case SignatureError::NoTimestamp:
      return "no timestamp";
    case SignatureError::OlderRelease:
      return "older release";
    case SignatureError::SameTimestamp:
      return "same timestamp";
    case SignatureError::FutureTimestamp:
      return "timestamp in the future";
    case SignatureError::ReadFailed:
      return "read failed";
    case SignatureError::CryptoLibrary:
      return "crypto library failure";
  }
  return "unknown signature error";
}

SignatureFailure::SignatureFailure(SignatureError error, std::string detail)
    : std::runtime_error(std::string(to_string(error)) + ": " + detail),
      error_(error),
      detail_(std::move(detail)) {}

PublicKey parsePublicKey(std::string_view base64Line) {
  ensureGcrypt();  // the point check computes with libgcrypt's numbers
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
  const std::vector<std::string_view> lines = splitLines(fileText);
  if (lines.size() != kSignatureFileLines) {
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
  ensureGcrypt();
  gcry_md_hd_t handle = nullptr;
  if (gcry_error_t error = gcry_md_open(&handle, GCRY_MD_BLAKE2B_512, 0)) {
    throwLibraryFailure("opening BLAKE2b-512", error);
  }
  handle_ = handle;
}

Blake2b512::~Blake2b512() { gcry_md_close(static_cast<gcry_md_hd_t>(handle_)); }

Blake2b512::Blake2b512(Blake2b512&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

Blake2b512& Blake2b512::operator=(Blake2b512&& other) noexcept {
  std::swap(handle_, other.handle_);
  return *this;
}

void Blake2b512::update(std::span<const unsigned char> bytes) {
  gcry_md_write(static_cast<gcry_md_hd_t>(handle_), bytes.data(), bytes.size());
}

void Blake2b512::update(std::span<const char> bytes) {
  update(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

Blake2b512Digest Blake2b512::digest() const {
  // Reading finalises a handle, so read a copy and leave this one open for more bytes.
  gcry_md_hd_t copy = nullptr;
  if (gcry_error_t error = gcry_md_copy(&copy, static_cast<gcry_md_hd_t>(handle_))) {
    throwLibraryFailure("copying BLAKE2b-512 state", error);
  }
  const Blake2b512 finished(copy);
  const unsigned char* value = gcry_md_read(copy, GCRY_MD_BLAKE2B_512);
  if (value == nullptr) {
    throw SignatureFailure(SignatureError::CryptoLibrary, "BLAKE2b-512 gave no digest");
  }
  Blake2b512Digest digest;
  std::copy_n(value, digest.size(), digest.begin());
  return digest;
}

std::int64_t verifyWithoutFile(const PublicKey& key, const MinisignSignature& signature,
                               std::string_view expectedFileName) {
  ensureGcrypt();
  checkAlgorithm(signature.algorithm);
  checkKeyId(key, signature);
  checkCanonicalS(signature.signature, "signature");
  std::vector<unsigned char> signedComment(signature.signature.begin(), signature.signature.end());
  signedComment.insert(signedComment.end(), signature.trustedComment.begin(),
                       signature.trustedComment.end());
  checkCanonicalS(signature.globalSignature, "global signature");
  ed25519Verify(key, signedComment, signature.globalSignature, SignatureError::BadGlobalSignature,
                "the global signature does not match the signature and trusted comment "
                "(the trusted comment was changed)");
  checkFileName(signature.trustedComment, expectedFileName);
  return signedTimestamp(signature.trustedComment);
}

void verifyFileDigest(const PublicKey& key, const MinisignSignature& signature,
                      std::span<const unsigned char, kBlake2b512Bytes> digest) {
  ensureGcrypt();
  checkAlgorithm(signature.algorithm);
  checkKeyId(key, signature);
  checkCanonicalS(signature.signature, "signature");
  ed25519Verify(key, digest, signature.signature, SignatureError::BadSignature,
                "the signature does not match the file's BLAKE2b-512 digest");
}

void verifySignature(const PublicKey& key, const MinisignSignature& signature,
                     std::span<const unsigned char, kBlake2b512Bytes> digest,
                     std::string_view expectedFileName) {
  verifyFileDigest(key, signature, digest);
  verifyWithoutFile(key, signature, expectedFileName);
}

}  // namespace tovu::update
