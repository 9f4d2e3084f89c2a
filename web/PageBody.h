#pragma once
// A fetched page's body as its pieces arrive, judged by one rule whatever the pieces: it is read
// (gzip-decoded when so labelled) up to the exact byte where a marker first ends, and nothing
// after that byte counts, in the same piece or a later one; the caps on the bytes as received
// and once decoded count only the bytes read. So the verdict is the page's, not where a read
// happened to end. Pure: no I/O, no clock; the fetch (CallAspU) feeds it.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/NamedError.h"

namespace tovu::web {

class GzipDecoder;

// Where a marker first ends in a text that arrives in pieces, also when the pieces split it.
class MarkerSearch {
 public:
  explicit MarkerSearch(std::string_view marker);  // not empty
  // The offset in `piece` just past the marker, when it first ends in this piece; nullopt
  // before and after.
  std::optional<std::size_t> feed(std::string_view piece);
  bool found() const { return found_; }

 private:
  std::string marker_;
  std::string tail_;  // the last bytes before this piece that could begin the marker
  bool found_ = false;
};

enum class PageFailure {
  BodyTooLarge,     // more bytes as received than the cap, and the marker not within them
  DecodedTooLarge,  // gzip that decodes past its cap before the marker
  NotGzip,          // labelled gzip, but not gzip data before the marker
  CutShort,         // gzip that ends before a member's trailer, the marker not in it
};

constexpr auto nameTable(PageFailure) {
  using enum PageFailure;
  return std::to_array<platform::Named<PageFailure>>({
      {BodyTooLarge, "BodyTooLarge"},
      {DecodedTooLarge, "DecodedTooLarge"},
      {NotGzip, "NotGzip"},
      {CutShort, "CutShort"},
  });
}
using platform::to_string;

// Its text is the detail alone, as the probe's diagnostics line and the request's SinkFailed
// detail show it.
using PageError = platform::DetailError<PageFailure>;

struct PageLimits {
  std::size_t rawBytes;      // of the body as received
  std::size_t decodedBytes;  // of a gzip body once decoded
};

class PageBody {
 public:
  // `marker` empty: none, the page is read to its end.
  PageBody(bool gzip, std::string_view marker, PageLimits limits);
  ~PageBody();
  PageBody(const PageBody&) = delete;
  PageBody& operator=(const PageBody&) = delete;

  // Reads the next piece as received; true once the marker is in (then nothing more is read).
  // Throws PageError when the page fails before the marker.
  bool take(std::string_view piece);
  // The body has ended: throws PageError (CutShort) when it is gzip, ends inside a member and
  // the marker did not come first.
  void end() const;
  bool markerFound() const { return search_ && search_->found(); }
  // The body read, decoded: with the marker, up to its end exactly.
  std::string takeText() { return std::move(text_); }

 private:
  // Appends decoded bytes up to the marker's end; false once it is in.
  bool read(std::string_view decoded);
  void decode(std::string_view raw);

  PageLimits limits_;
  std::optional<MarkerSearch> search_;
  std::unique_ptr<GzipDecoder> gzip_;  // when the body is labelled gzip
  std::size_t rawBytes_ = 0;           // as received, up to the cap
  std::string text_;
};

}  // namespace tovu::web
