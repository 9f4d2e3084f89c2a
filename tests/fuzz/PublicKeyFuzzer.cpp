// The public key parser. A key it accepts is then used for a verification, which must end in a
// result (a refusal, never a crash or a hang).
//
// Input: byte 0 even, the rest is the base64 line; byte 0 odd, the rest is the raw bytes after
// "Ed" and the key id (the point, when 32 bytes), so that mutations work on the point itself.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/support/VerifySignature.h"
#include "update/Signature.h"

namespace {

using tovu::update::Blake2b512Digest;
using tovu::update::MinisignSignature;
using tovu::update::SignatureFailure;

// A signature made by minisign with another key (the one of SignatureFuzzer); only its shape
// matters here.
constexpr std::string_view kSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUTakmZGFsbdVqDgeYdEolIukKwj81RHENvqRFPrmd3qka+2pUBlezxuvUriqHQ7"
    "Ub7oiOSMxJ/EogxgpTkuQazbEK+NUS7BpwE=\n"
    "trusted comment: timestamp:1\tfile:tovu.exe\n"
    "lYK9umzVRvFwR8U5VlwuoZU9MPSC0MvhTWqbRUckiz7yNkl5ljD1fp4qbXEQAeBNZ5++nzpcTjIDNaDDwNTWBQ==\n";
constexpr std::string_view kKeyPrefix = "Ed\xda\x92\x66\x46\x16\xc6\xdd\x56";

std::string encodeBase64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = 0;
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
    for (std::size_t j = 0; j < 3; ++j) {
      group = (group << 8) | (j < count ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      text += j <= count ? kAlphabet[(group >> (18 - 6 * j)) & 0x3f] : '=';
    }
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const MinisignSignature shape = tovu::update::parseSignature(kSignature);
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string line = data[0] % 2 == 0
                               ? std::string(rest)
                               : encodeBase64(std::string(kKeyPrefix) + std::string(rest));
  try {
    const auto key = tovu::update::parsePublicKey(line);
    MinisignSignature signature = shape;
    signature.keyId = key.keyId;  // so that the verification reaches libsodium
    tovu::test::verifySignature(key, signature, Blake2b512Digest{}, "tovu.exe");
  } catch (const SignatureFailure&) {
  }
  return 0;
}
