// The signature file parser and the verifier on a server's .minisig text, against a fixed key:
// they must never crash or abort, and must fail only with SignatureFailure.
//
// The key pair was made with minisign for this fuzzer alone; its secret half was not kept. The
// seed corpus holds signatures it made of kProgram.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "tests/support/VerifySignature.h"
#include "update/Signature.h"

namespace {

using tovu::update::Blake2b512;
using tovu::update::Blake2b512Digest;
using tovu::update::PublicKey;
using tovu::update::SignatureFailure;

constexpr std::string_view kPublicKey = "RWTakmZGFsbdVgMT8lR1ZpDrEfep3Kwp1fMLYmB0iAwoHxYX5skn/CT6";
// The signed file's bytes.
constexpr std::string_view kProgram = "tovu fuzz program\n";
constexpr std::string_view kFileName = "tovu.exe";

Blake2b512Digest programDigest() {
  Blake2b512 hash;
  hash.update(std::span(kProgram.data(), kProgram.size()));
  return hash.digest();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const PublicKey key = tovu::update::parsePublicKey(kPublicKey);
  static const Blake2b512Digest digest = programDigest();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto signature = tovu::update::parseSignature(text);
    tovu::test::verifySignature(key, signature, digest, kFileName);
  } catch (const SignatureFailure&) {
  }
  return 0;
}
