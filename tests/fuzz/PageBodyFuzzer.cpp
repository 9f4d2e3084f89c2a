// A page's body fed in pieces: the verdict (the marker found, read to the end, or which failure)
// and the text read must be the same whether it comes whole, a byte at a time or cut at random,
// and the text must end at the marker's first end.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "web/PageBody.h"

namespace {

using tovu::web::PageBody;
using tovu::web::PageError;
using tovu::web::PageFailure;
using tovu::web::PageLimits;

// The input's first bytes say how to read the rest: flags (bit 0: gzip), the marker's length,
// the two caps and the seed of the random cuts; then the marker, then the body.
constexpr std::size_t kSettingsBytes = 10;
constexpr std::size_t kMaxMarkerBytes = 8;

void require(bool condition) {
  if (!condition) std::abort();
}

struct Verdict {
  bool found = false;
  std::optional<PageFailure> failure;  // none: found, or read to the end
  std::string text;

  bool operator==(const Verdict&) const = default;
};

Verdict judge(std::string_view body, const std::vector<std::size_t>& cuts, bool gzip,
              std::string_view marker, PageLimits limits) {
  Verdict verdict;
  PageBody page(gzip, marker, limits);
  try {
    std::size_t from = 0;
    for (std::size_t i = 0; i <= cuts.size() && !verdict.found; ++i) {
      const std::size_t to = i < cuts.size() ? cuts[i] : body.size();
      verdict.found = page.take(body.substr(from, to - from));
      from = to;
    }
    if (!verdict.found) page.end();
  } catch (const PageError& e) {
    verdict.failure = e.reason();
  }
  verdict.text = page.takeText();
  return verdict;
}

std::size_t twoBytes(const std::uint8_t* data) {
  return static_cast<std::size_t>(data[0]) | static_cast<std::size_t>(data[1]) << 8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kSettingsBytes) return 0;
  const bool gzip = (data[0] & 1) != 0;
  const std::size_t markerBytes = 1 + data[1] % kMaxMarkerBytes;
  const PageLimits limits{1 + twoBytes(data + 2), 1 + twoBytes(data + 4)};
  const std::uint32_t seed =
      static_cast<std::uint32_t>(twoBytes(data + 6) | twoBytes(data + 8) << 16);
  if (size < kSettingsBytes + markerBytes) return 0;
  const std::string_view marker(reinterpret_cast<const char*>(data) + kSettingsBytes, markerBytes);
  const std::string_view body(reinterpret_cast<const char*>(data) + kSettingsBytes + markerBytes,
                              size - kSettingsBytes - markerBytes);

  const Verdict whole = judge(body, {}, gzip, marker, limits);
  std::vector<std::size_t> everyByte;
  for (std::size_t at = 1; at < body.size(); ++at) everyByte.push_back(at);
  require(judge(body, everyByte, gzip, marker, limits) == whole);
  std::minstd_rand random(seed);
  std::vector<std::size_t> atRandom;
  for (std::size_t at = 0; at < body.size(); at += 1 + random() % 64) atRandom.push_back(at);
  require(judge(body, atRandom, gzip, marker, limits) == whole);

  // Found: the text ends at the marker's first end, within the caps.
  if (whole.found) {
    require(whole.text.size() >= marker.size());
    require(whole.text.find(marker) == whole.text.size() - marker.size());
    require(whole.text.size() <= (gzip ? limits.decodedBytes : limits.rawBytes));
  }
  if (!gzip) {
    require(body.substr(0, whole.text.size()) == whole.text);
    require(whole.found || whole.failure || whole.text == body);
  }
  return 0;
}
