#pragma once
// An HTTP/1.x response read incrementally: fed the received bytes in pieces of any size, it finds
// the header block and then tells which bytes are the body.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovu::net {

struct ResponseHead {
  int statusCode = 0;
  std::vector<std::string> lines;       // as received without line ends, status line first
  std::int64_t contentLength = -1;      // -1 when not announced
  std::string contentEncoding;          // first Content-Encoding line: after the colon and blanks
  std::optional<std::string> location;  // first Location line, trimmed
};

// The value of the first field line named `name` (any case) of a received header block (status
// line first, skipped), without the blanks around it; nullopt without one.
std::optional<std::string> firstFieldValue(const std::vector<std::string>& lines,
                                           std::string_view name);

class ResponseParser {
 public:
  // `bodyExpected` is false for the answer to HEAD: it has no body whatever it announces.
  explicit ResponseParser(bool bodyExpected) : bodyExpected_(bodyExpected) {}

  // Consumes one received piece and returns the part of it that is body. Bytes beyond an
  // announced length are not body and are dropped. Throws HttpError (BadResponse,
  // HeaderTooLarge).
  std::string_view feed(std::string_view data);
  // The peer closed the connection. Throws HttpError(ClosedEarly) when the header block or the
  // announced body is incomplete.
  void finish() const;

  bool headComplete() const { return headComplete_; }
  // Header complete and no more body to come: a response without body, or the length met.
  bool done() const;
  const ResponseHead& head() const { return head_; }
  std::int64_t bodyBytes() const { return bodyBytes_; }

 private:
  std::size_t feedHead(std::string_view data);
  void takeLine(std::string line);
  void takeStatusLine(const std::string& line);
  void takeFieldLine(const std::string& line);
  void endHeadBlock();
  bool hasBody() const;

  bool bodyExpected_;
  ResponseHead head_;
  std::string partialLine_;
  std::size_t headBytes_ = 0;  // of all header blocks so far, interim 1xx ones included
  bool headComplete_ = false;
  bool contentEncodingSeen_ = false;
  std::int64_t bodyBytes_ = 0;
};

}  // namespace tovu::net
