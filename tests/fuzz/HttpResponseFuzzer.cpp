// The response parser fed a server's bytes in arbitrary pieces: it must never crash, must fail
// only with HttpError, and must reach the same result whatever the pieces.
//
// Input: byte 0 bit 0 says whether a body is expected (GET) or not (HEAD), bit 1 that the rest
// is repeated until it passes the header block limit (so that short inputs reach it); byte 1
// gives the count (0..7) of the following bytes that are piece sizes (1..256), used in turn; the
// rest is the response.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/HttpError.h"
#include "net/HttpResponse.h"
#include "net/Limits.h"

namespace {

using tovu::net::HttpError;
using tovu::net::HttpErrorReason;
using tovu::net::ResponseHead;
using tovu::net::ResponseParser;

constexpr std::size_t kMaxPieceSizes = 7;

struct Outcome {
  std::optional<HttpErrorReason> error;
  bool headComplete = false;
  bool doneBeforeClose = false;
  ResponseHead head;
  std::string body;
};

bool operator==(const ResponseHead& a, const ResponseHead& b) {
  return a.statusCode == b.statusCode && a.lines == b.lines && a.contentLength == b.contentLength &&
         a.contentEncoding == b.contentEncoding && a.location == b.location;
}

void require(bool condition) {
  if (!condition) std::abort();
}

// As the client reads: pieces until done, then a close if more was wanted.
Outcome parse(std::string_view bytes, const std::vector<std::size_t>& pieceSizes,
              bool bodyExpected) {
  ResponseParser parser(bodyExpected);
  Outcome outcome;
  try {
    std::size_t at = 0;
    for (std::size_t i = 0; at < bytes.size() && !parser.done(); ++i) {
      const std::size_t size =
          pieceSizes.empty() ? bytes.size() : pieceSizes[i % pieceSizes.size()];
      const std::string_view piece = bytes.substr(at, size);
      const std::string_view body = parser.feed(piece);
      // The body is a part of what was fed, never memory beside it.
      require(body.empty() || (body.data() >= piece.data() &&
                               body.data() + body.size() <= piece.data() + piece.size()));
      outcome.body += body;
      at += piece.size();
    }
    outcome.doneBeforeClose = parser.done();
    if (!parser.done()) parser.finish();
  } catch (const HttpError& error) {
    outcome.error = error.reason();
  }
  outcome.headComplete = parser.headComplete();
  outcome.head = parser.head();
  return outcome;
}

void checkInvariants(const Outcome& outcome, bool bodyExpected) {
  if (!outcome.headComplete) {
    require(outcome.body.empty());
    return;
  }
  const ResponseHead& head = outcome.head;
  require(head.statusCode >= 200 && head.statusCode <= 999);
  require(!head.lines.empty() && head.lines.front().starts_with("HTTP/"));
  for (const std::string& line : head.lines) require(line.find('\n') == std::string::npos);
  require(head.contentLength >= -1);
  if (!bodyExpected) require(outcome.body.empty());
  if (head.contentLength >= 0) {
    require(static_cast<std::int64_t>(outcome.body.size()) <= head.contentLength);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool bodyExpected = (data[0] & 1) != 0;
  const std::size_t count = std::min<std::size_t>(data[1] % (kMaxPieceSizes + 1), size - 2);
  std::vector<std::size_t> pieceSizes;
  for (std::size_t i = 0; i < count; ++i) pieceSizes.push_back(std::size_t{data[2 + i]} + 1);
  std::string bytes(reinterpret_cast<const char*>(data) + 2 + count, size - 2 - count);
  if ((data[0] & 2) != 0 && !bytes.empty()) {
    const std::string once = bytes;
    while (bytes.size() <= tovu::net::kMaxHeaderBlockBytes) bytes += once;
  }

  const Outcome inPieces = parse(bytes, pieceSizes, bodyExpected);
  const Outcome whole = parse(bytes, {}, bodyExpected);
  checkInvariants(inPieces, bodyExpected);
  require(inPieces.error == whole.error);
  require(inPieces.headComplete == whole.headComplete);
  require(inPieces.head == whole.head);
  require(inPieces.body == whole.body);
  require(inPieces.doneBeforeClose == whole.doneBeforeClose);
  return 0;
}
