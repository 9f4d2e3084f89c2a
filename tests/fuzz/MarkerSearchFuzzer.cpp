// The marker search on text cut at random: it must say where the marker first ends, as a search
// of the whole text does, in the piece it ends in and no other.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string_view>

#include "web/PageBody.h"

namespace {

// The input's first bytes: the marker's length and the seed of the cuts; then the marker, then
// the text.
constexpr std::size_t kSettingsBytes = 3;
constexpr std::size_t kMaxMarkerBytes = 16;

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kSettingsBytes) return 0;
  const std::size_t markerBytes = 1 + data[0] % kMaxMarkerBytes;
  if (size < kSettingsBytes + markerBytes) return 0;
  std::minstd_rand random(static_cast<std::uint32_t>(data[1] | data[2] << 8));
  const std::string_view marker(reinterpret_cast<const char*>(data) + kSettingsBytes, markerBytes);
  const std::string_view text(reinterpret_cast<const char*>(data) + kSettingsBytes + markerBytes,
                              size - kSettingsBytes - markerBytes);
  const std::size_t at = text.find(marker);
  const std::optional<std::size_t> expected =
      at == std::string_view::npos ? std::nullopt : std::optional(at + marker.size());

  tovu::web::MarkerSearch search(marker);
  std::optional<std::size_t> reported;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t length = std::min<std::size_t>(text.size() - from, random() % 24);
    const std::optional<std::size_t> end = search.feed(text.substr(from, length));
    if (end) {
      require(!reported && *end >= 1 && *end <= length);
      reported = from + *end;
    }
    from += length;
  }
  require(reported == expected);
  require(search.found() == expected.has_value());
  return 0;
}
