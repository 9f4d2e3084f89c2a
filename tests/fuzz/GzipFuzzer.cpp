// The gzip decoding of a fetched page on a server's body: it must never crash or leak, must fail
// only with the errors it declares, and must hold its output to the cap.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "web/Gzip.h"

namespace {

// Decoded bytes allowed per input: small, so that fuzzed inputs of a few KB reach the cap.
constexpr std::size_t kFuzzDecodedCap = 256 * 1024;

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  try {
    const std::string decoded = tovu::web::decodeGzip(body, kFuzzDecodedCap);
    require(decoded.size() <= kFuzzDecodedCap);
    // The smallest gzip member (header, empty deflate block, trailer) is 20 bytes.
    require(size >= 20);
  } catch (const std::length_error&) {
  } catch (const std::runtime_error&) {
  }
  return 0;
}
