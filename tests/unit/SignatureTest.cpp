// The authenticity check against material that minisign made for this build
// (tests/support/make-signature-fixtures.sh): real keys, a real program file, real signatures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/Path.h"
#include "tests/support/SignatureFixtures.h"
#include "tests/support/VerifySignature.h"
#include "update/DigestWorker.h"
#include "update/Signature.h"

namespace {

using tovu::update::Blake2b512;
using tovu::update::Blake2b512Digest;
using tovu::update::kMaxSignatureFileBytes;
using tovu::update::MinisignSignature;
using tovu::update::PublicKey;
using tovu::update::SignatureError;
using tovu::update::SignatureFailure;

constexpr char kSignedFileName[] = "tovu.exe";

using tovu::test::readSigFixture;
using tovu::test::sigFixturePath;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The second line of a .pub file, as a build embeds it.
std::string keyLine(const std::string& pubFile) { return linesOf(readSigFixture(pubFile)).at(1); }

std::string encodeBase64(const std::vector<unsigned char>& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) group = (group << 8) | (k < n ? bytes[i + k] : 0);
    for (std::size_t k = 0; k < 4; ++k) {
      text += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3f] : '=';
    }
  }
  return text;
}

std::vector<unsigned char> fromHex(std::string_view hex) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

std::string describe(const std::optional<SignatureError>& error) {
  return error ? std::string(to_string(*error)) : "accepted";
}

// Runs `action`; the failure it throws, or nothing, and the detail text.
std::pair<std::optional<SignatureError>, std::string> outcomeOf(
    const std::function<void()>& action) {
  try {
    action();
    return {std::nullopt, ""};
  } catch (const SignatureFailure& failure) {
    return {failure.reason(), failure.detail()};
  }
}

Blake2b512Digest oneShot(std::string_view bytes) {
  Blake2b512 hash;
  hash.update(std::span<const char>(bytes.data(), bytes.size()));
  return hash.digest();
}

// ---- signature files ----

using TextEdit = std::function<void(std::string&)>;
using SignatureEdit = std::function<void(MinisignSignature&)>;

struct SignatureCase {
  std::string name;
  std::optional<SignatureError> expected = {};  // none: accepted
  std::string signatureFile = "tovu.exe.minisig";
  std::string keyFile = "test.pub";
  TextEdit editText = {};            // applied to the file's text
  SignatureEdit editSignature = {};  // applied after parsing
};

// Rows print as their name.
void PrintTo(const SignatureCase& row, std::ostream* out) { *out << row.name; }

void toCrLf(std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  text = out;
}

// Edits line `index` (from 0) of a signature file's text.
TextEdit onLine(std::size_t index, std::function<void(std::string&)> edit) {
  return [index, edit](std::string& text) {
    std::vector<std::string> lines = linesOf(text);
    edit(lines.at(index));
    text = joinLines(lines);
  };
}

// S + L, where L is the group order: the same signature, in a form minisign refuses.
void addGroupOrderToS(std::array<unsigned char, 64>& signature) {
  const std::vector<unsigned char> order =
      fromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = signature[32 + i] + order[i] + carry;
    signature[32 + i] = static_cast<unsigned char>(sum);
    carry = sum >> 8;
  }
}

SignatureEdit withAlgorithm(unsigned char first, unsigned char second) {
  return [=](MinisignSignature& s) { s.algorithm = {first, second}; };
}

std::vector<SignatureCase> signatureCases() {
  using E = SignatureError;
  const SignatureEdit ourKeyId = [](MinisignSignature& s) {
    s.keyId = tovu::update::parsePublicKey(keyLine("test.pub")).keyId;
  };
  return {
      {.name = "Valid"},
      {.name = "OnlyTheFileFieldHasNoTimestamp",
       .expected = E::NoTimestamp,
       .signatureFile = "only-field.minisig"},
      {.name = "TimestampNotDecimalSeconds",
       .expected = E::NoTimestamp,
       .signatureFile = "bad-timestamp.minisig"},
      {.name = "CrLfLineEnds", .editText = toCrLf},
      {.name = "UntrustedCommentChanged",
       .editText = onLine(0, [](std::string& l) { l = "untrusted comment: anything"; })},
      {.name = "SignedByAnotherKey",
       .expected = E::KeyIdMismatch,
       .signatureFile = "other-key.minisig"},
      {.name = "SignedByAnotherKeyUnderOurKeyId",
       .expected = E::BadSignature,
       .signatureFile = "other-key.minisig",
       .editSignature = ourKeyId},
      {.name = "CheckedAgainstAnotherKey", .expected = E::KeyIdMismatch, .keyFile = "other.pub"},
      {.name = "SignatureOfOtherBytes",
       .expected = E::BadSignature,
       .signatureFile = "other-bytes.minisig"},
      {.name = "SignatureBitFlipped",
       .expected = E::BadSignature,
       .editSignature = [](MinisignSignature& s) { s.signature[5] ^= 0x01; }},
      {.name = "TrustedCommentChanged",
       .expected = E::BadGlobalSignature,
       .editText = onLine(2, [](std::string& l) { l.insert(l.find("timestamp:") + 10, "1"); })},
      {.name = "GlobalSignatureBroken",
       .expected = E::BadGlobalSignature,
       .editSignature = [](MinisignSignature& s) { s.globalSignature[10] ^= 0x80; }},
      {.name = "TrustedCommentNamesAnotherFile",
       .expected = E::WrongFileName,
       .signatureFile = "names-other.minisig"},
      {.name = "TrustedCommentNameStartsWithExpected",
       .expected = E::WrongFileName,
       .signatureFile = "names-longer.minisig"},
      {.name = "TrustedCommentNameEndsWithExpected",
       .expected = E::WrongFileName,
       .signatureFile = "names-suffix.minisig"},
      {.name = "LegacyRefused",
       .expected = E::UnsupportedAlgorithm,
       .signatureFile = "legacy.minisig"},
      {.name = "PrehashedRelabelledLegacy",
       .expected = E::UnsupportedAlgorithm,
       .editSignature = withAlgorithm('E', 'd')},
      {.name = "UnknownAlgorithmTag",
       .expected = E::UnsupportedAlgorithm,
       .editSignature = withAlgorithm('E', 'E')},
      {.name = "NonCanonicalS",
       .expected = E::NonCanonical,
       .editSignature = [](MinisignSignature& s) { addGroupOrderToS(s.signature); }},
      {.name = "NonCanonicalGlobalS",
       .expected = E::NonCanonical,
       .editSignature = [](MinisignSignature& s) { addGroupOrderToS(s.globalSignature); }},
      {.name = "MalformedBase64",
       .expected = E::BadBase64,
       .editText = onLine(1, [](std::string& l) { l[20] = '*'; })},
      // The 4 bits after the global signature's last byte, set: ignored, as minisign ignores them.
      {.name = "Base64WithLeftoverBits",
       .editText = onLine(3,
                          [](std::string& l) {
                            static const std::string kDigits =
                                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
                            char& last = l[l.size() - 3];
                            last = kDigits[(kDigits.find(last) & 0x30) | 0x0f];
                          })},
      {.name = "Base64WithSpace",
       .expected = E::BadBase64,
       .editText = onLine(3, [](std::string& l) { l[8] = ' '; })},
      {.name = "SignatureLineTooShort",
       .expected = E::BadFormat,
       .editText = onLine(1, [](std::string& l) { l.erase(0, 4); })},
      {.name = "TruncatedInLastLine",
       .expected = E::BadBase64,
       .editText = [](std::string& t) { t.resize(t.size() - 30); }},
      {.name = "TruncatedToThreeLines",
       .expected = E::BadFormat,
       .editText = [](std::string& t) { t.resize(t.rfind('\n', t.size() - 2) + 1); }},
      // minisign reads four lines and ignores the rest.
      {.name = "ExtraLines", .editText = [](std::string& t) { t += "\nanything\n"; }},
      {.name = "TrustedPrefixMissing",
       .expected = E::BadFormat,
       .editText = onLine(2, [](std::string& l) { l.erase(0, 2); })},
      {.name = "UntrustedPrefixMissing",
       .expected = E::BadFormat,
       .editText = onLine(0, [](std::string& l) { l = "comment: x"; })},
      {.name = "TooLarge",
       .expected = E::SignatureTooLarge,
       .editText = onLine(0, [](std::string& l) { l.append(kMaxSignatureFileBytes, 'x'); })},
  };
}

class SignatureFileTest : public testing::TestWithParam<SignatureCase> {
 protected:
  static void SetUpTestSuite() {
    programDigest_ =
        tovu::update::digestFile(tovu::platform::pathFromUtf8(sigFixturePath(kSignedFileName)));
  }
  static Blake2b512Digest programDigest_;
};
Blake2b512Digest SignatureFileTest::programDigest_;

TEST_P(SignatureFileTest, VerifiesOrRefuses) {
  const SignatureCase& row = GetParam();
  std::string text = readSigFixture(row.signatureFile);
  if (row.editText) row.editText(text);
  const PublicKey key = tovu::update::parsePublicKey(keyLine(row.keyFile));
  const auto [actual, detail] = outcomeOf([&] {
    MinisignSignature signature = tovu::update::parseSignature(text);
    if (row.editSignature) row.editSignature(signature);
    tovu::test::verifySignature(key, signature, programDigest_, kSignedFileName);
  });
  EXPECT_EQ(describe(actual), describe(row.expected))
      << row.signatureFile << " with key " << row.keyFile << ": " << detail;
}

INSTANTIATE_TEST_SUITE_P(Cases, SignatureFileTest, testing::ValuesIn(signatureCases()),
                         [](const testing::TestParamInfo<SignatureCase>& info) {
                           return info.param.name;
                         });

TEST(SignatureWithoutFile, ChecksAllButTheDigestAndGivesTheSigningTime) {
  const PublicKey key = tovu::update::parsePublicKey(keyLine("test.pub"));
  const auto signedAt = [&](const std::string& file) {
    return tovu::update::verifyWithoutFile(key, tovu::update::parseSignature(readSigFixture(file)),
                                           kSignedFileName);
  };
  EXPECT_EQ(signedAt("earlier.minisig"), 1000000000);
  EXPECT_EQ(signedAt("later.minisig"), 4000000000);
  EXPECT_EQ(signedAt("other-bytes.minisig"), 1);        // good until the digest is known
  EXPECT_GT(signedAt("tovu.exe.minisig"), 1700000000);  // minisign's default: when it signed

  const MinisignSignature otherBytes =
      tovu::update::parseSignature(readSigFixture("other-bytes.minisig"));
  const auto [error, detail] = outcomeOf([&] {
    tovu::update::verifyFileDigest(
        key, otherBytes,
        tovu::update::digestFile(tovu::platform::pathFromUtf8(sigFixturePath(kSignedFileName))));
  });
  EXPECT_EQ(describe(error), describe(SignatureError::BadSignature)) << detail;
}

// Each step is told as it ends, in the order of the checks; the one that fails is told last, with
// the failure that is thrown.
TEST(SignatureSteps, ToldInOrderUpToTheOneThatFails) {
  using S = tovu::update::SignatureStep;
  struct Row {
    const char* name;
    std::string signatureFile;
    std::string keyFile = "test.pub";
    SignatureEdit editSignature = {};
    std::optional<S> failing = {};  // none: every step passes
  };
  const std::vector<Row> rows = {
      {.name = "Valid", .signatureFile = "tovu.exe.minisig"},
      {.name = "OtherBytesNeedTheDigest", .signatureFile = "other-bytes.minisig"},
      {.name = "Legacy", .signatureFile = "legacy.minisig", .failing = S::Algorithm},
      {.name = "AnotherKey", .signatureFile = "other-key.minisig", .failing = S::KeyId},
      {.name = "CheckedAgainstAnotherKey",
       .signatureFile = "tovu.exe.minisig",
       .keyFile = "other.pub",
       .failing = S::KeyId},
      {.name = "NonCanonicalS",
       .signatureFile = "tovu.exe.minisig",
       .editSignature = [](MinisignSignature& s) { addGroupOrderToS(s.signature); },
       .failing = S::GlobalSignature},
      {.name = "GlobalSignatureBroken",
       .signatureFile = "tovu.exe.minisig",
       .editSignature = [](MinisignSignature& s) { s.globalSignature[10] ^= 0x80; },
       .failing = S::GlobalSignature},
      {.name = "NamesAnotherFile", .signatureFile = "names-other.minisig", .failing = S::FileName},
      {.name = "NoTimestamp", .signatureFile = "only-field.minisig", .failing = S::Timestamp},
      {.name = "TimestampNotDecimal",
       .signatureFile = "bad-timestamp.minisig",
       .failing = S::Timestamp},
  };
  const std::vector<S> order = {S::Algorithm, S::KeyId, S::GlobalSignature, S::FileName,
                                S::Timestamp};
  using Told = std::pair<S, std::optional<SignatureError>>;  // the error when it failed
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MinisignSignature signature = tovu::update::parseSignature(readSigFixture(row.signatureFile));
    if (row.editSignature) row.editSignature(signature);
    std::vector<Told> told;
    const auto [thrown, detail] = outcomeOf([&] {
      tovu::update::verifyWithoutFile(
          tovu::update::parsePublicKey(keyLine(row.keyFile)), signature, kSignedFileName,
          [&told](S step, const SignatureFailure* failure) {
            told.emplace_back(step, failure ? std::optional(failure->reason()) : std::nullopt);
          });
    });
    std::vector<Told> expected;
    for (const S step : order) {
      if (step == row.failing) {
        ASSERT_TRUE(thrown.has_value());
        expected.emplace_back(step, *thrown);
        break;
      }
      expected.emplace_back(step, std::nullopt);
    }
    EXPECT_EQ(told, expected) << detail;
    EXPECT_EQ(thrown.has_value(), row.failing.has_value()) << detail;
  }
}

TEST(SignatureFailureText, KeyIdMismatchNamesBothKeysAsMinisignPrintsThem) {
  // minisign's comment line ends in the id, e.g. "minisign public key 2B612E6E84730D54".
  const auto printedId = [](const std::string& pub) {
    const std::string comment = linesOf(readSigFixture(pub)).at(0);
    return comment.substr(comment.rfind(' ') + 1);
  };
  const auto [error, detail] = outcomeOf([] {
    tovu::test::verifySignature(tovu::update::parsePublicKey(keyLine("test.pub")),
                                tovu::update::parseSignature(readSigFixture("other-key.minisig")),
                                Blake2b512Digest{}, kSignedFileName);
  });
  EXPECT_EQ(describe(error), describe(SignatureError::KeyIdMismatch));
  EXPECT_NE(detail.find("signed with key " + printedId("other.pub")), std::string::npos) << detail;
  EXPECT_NE(detail.find("expected key " + printedId("test.pub")), std::string::npos) << detail;
}

// ---- public keys ----

// The test key's line with its "Ed" prefix and its point replaced.
std::string keyWith(const std::string& prefix, const std::string& pointHex) {
  std::vector<unsigned char> bytes(prefix.begin(), prefix.end());
  const PublicKey key = tovu::update::parsePublicKey(keyLine("test.pub"));
  bytes.insert(bytes.end(), key.keyId.begin(), key.keyId.end());
  const std::vector<unsigned char> point = fromHex(pointHex);
  bytes.insert(bytes.end(), point.begin(), point.end());
  return encodeBase64(bytes);
}

const std::string kZero32(64, '0');

TEST(PublicKeyParse, AcceptsMinisignKeysAndRefusesOthers) {
  struct Row {
    std::string name;
    std::string line;
    bool accepted;
  };
  const std::string testPoint = [] {
    const PublicKey key = tovu::update::parsePublicKey(keyLine("test.pub"));
    std::string hex;
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned char b : key.point) (hex += kHex[b >> 4]) += kHex[b & 0xf];
    return hex;
  }();
  const std::vector<Row> rows = {
      {"test key", keyLine("test.pub"), true},
      {"other key", keyLine("other.pub"), true},
      {"rebuilt test key", keyWith("Ed", testPoint), true},
      {"empty", "", false},
      {"41 bytes", keyWith("Ed", testPoint.substr(0, 62)), false},
      {"43 bytes", keyWith("Ed", testPoint + "00"), false},
      {"prefix ED", keyWith("ED", testPoint), false},
      {"prefix RW (the base64 text, not its bytes)", keyWith("RW", testPoint), false},
      {"trailing line end", keyLine("test.pub") + "\n", false},
      {"malformed base64", "RWQ" + std::string(53, '!'), false},
      {"all-zero point (order 4)", keyWith("Ed", kZero32), false},
      {"neutral element", keyWith("Ed", "01" + kZero32.substr(2)), false},
      {"neutral element with sign bit", keyWith("Ed", "01" + kZero32.substr(4) + "80"), false},
      {"point of order 8",
       keyWith("Ed", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"), false},
      {"y = p, non-canonical",
       keyWith("Ed", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"), false},
      {"y = 2, not on the curve", keyWith("Ed", "02" + kZero32.substr(2)), false},
      {"y = 3, on the curve, small coordinate", keyWith("Ed", "03" + kZero32.substr(2)), false},
      {"y = 2^192 + 2", keyWith("Ed", "02" + kZero32.substr(2, 46) + "01" + kZero32.substr(0, 14)),
       false},
  };
  for (const Row& row : rows) {
    const auto [error, detail] = outcomeOf([&] { tovu::update::parsePublicKey(row.line); });
    const std::optional<SignatureError> expected =
        row.accepted ? std::nullopt : std::optional(SignatureError::BadPublicKey);
    EXPECT_EQ(describe(error), describe(expected))
        << row.name << ": \"" << row.line << "\" " << detail;
  }
}

// ---- BLAKE2b-512 ----

TEST(Blake2b512, MatchesRfc7693Example) {
  const Blake2b512Digest digest = oneShot("abc");
  const std::vector<unsigned char> expected = fromHex(
      "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
      "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), expected.begin(), expected.end()));
}

TEST(Blake2b512, StreamedInPiecesEqualsOneShotAndTheFileDigest) {
  const std::string program = readSigFixture(kSignedFileName);
  Blake2b512 streamed;
  std::size_t at = 0;
  // Odd sizes around the 128-byte block; looking at the digest between pieces must not disturb.
  for (std::size_t piece : {1u, 127u, 1u, 128u, 0u, 1000u, 65536u}) {
    streamed.update(std::span<const char>(program.data() + at, piece));
    at += piece;
    streamed.digest();
  }
  streamed.update(std::span<const char>(program.data() + at, program.size() - at));
  const Blake2b512Digest whole = oneShot(program);
  EXPECT_EQ(streamed.digest(), whole);
  EXPECT_EQ(tovu::update::digestFile(tovu::platform::pathFromUtf8(sigFixturePath(kSignedFileName))),
            whole);
}

// The worker gets more pieces than it queues (so the sender waits for it), empty ones, and pieces
// larger than those before (so reused buffers grow); its digest must be the one-shot digest.
TEST(DigestWorker, DigestOfManyQueuedPiecesEqualsOneShot) {
  const std::string program = readSigFixture(kSignedFileName);
  std::string sent;
  tovu::update::DigestWorker worker;
  for (std::size_t round = 0; round < 40; ++round) {
    const std::size_t size = (round * 7919) % 3000 + (round % 5 == 0 ? 100000 : 0);
    const std::string piece = program.substr(round * 37 % program.size(), size);
    worker.update(std::span<const char>(piece));
    worker.update(std::span<const char>());
    sent += piece;
  }
  EXPECT_EQ(worker.digest(), oneShot(sent));
  EXPECT_EQ(tovu::update::DigestWorker().digest(), oneShot(""));
}

// A cancelled download ends the worker with pieces still queued: the end neither hangs nor leaks
// (LeakSanitizer, natively), and each queued piece was the worker's own copy, so the sender's
// buffer is free for the next piece at once. A second worker fed the same pieces beside it, the
// buffer rewritten after each, still yields the digest of what was sent.
TEST(DigestWorker, EndsWithPiecesStillQueued) {
  constexpr std::size_t kPieces = 3 * tovu::update::DigestWorker::kQueuedPieces;
  std::string buffer(1 << 20, 'x');
  std::string sent;
  std::optional<tovu::update::DigestWorker> cancelled(std::in_place);
  tovu::update::DigestWorker finished;
  for (std::size_t i = 0; i < kPieces; ++i) {
    std::fill(buffer.begin(), buffer.end(), static_cast<char>('a' + i));
    cancelled->update(std::span<const char>(buffer));
    finished.update(std::span<const char>(buffer));
    sent += buffer;
    buffer.assign(buffer.size(), '\0');
  }
  cancelled.reset();
  EXPECT_EQ(finished.digest(), oneShot(sent));
}

TEST(Blake2b512, DigestFileOfMissingFileIsReadFailed) {
  const auto [error, detail] = outcomeOf([] {
    tovu::update::digestFile(tovu::platform::pathFromUtf8(sigFixturePath("no-such-file")));
  });
  EXPECT_EQ(describe(error), describe(SignatureError::ReadFailed)) << detail;
}

}  // namespace
