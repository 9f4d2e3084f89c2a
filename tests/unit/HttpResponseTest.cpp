#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/HttpError.h"
#include "net/HttpResponse.h"
#include "net/Limits.h"

namespace {

using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::StartsWith;
using tovu::net::HttpError;
using tovu::net::HttpErrorReason;
using tovu::net::ResponseParser;

// Piece sizes that split the response in the middle of every token somewhere.
constexpr std::size_t kPieceSizes[] = {1, 2, 3, 5, 7, 64, 100000};

struct Parsed {
  tovu::net::ResponseHead head;
  std::string body;
  bool doneBeforeClose = false;
};

// Feeds `bytes` in pieces of `pieceSize`, stopping once the parser is done, then reports a close
// if it still wants more.
Parsed parseInPieces(std::string_view bytes, std::size_t pieceSize, bool bodyExpected = true) {
  ResponseParser parser(bodyExpected);
  Parsed parsed;
  for (std::size_t at = 0; at < bytes.size() && !parser.done(); at += pieceSize) {
    parsed.body += parser.feed(bytes.substr(at, pieceSize));
  }
  parsed.doneBeforeClose = parser.done();
  if (!parser.done()) parser.finish();
  parsed.head = parser.head();
  return parsed;
}

TEST(HttpResponse, ParsesTheSameWhateverThePieceSizes) {
  struct Row {
    const char* name;
    std::string bytes;
    bool bodyExpected;
    int status;
    std::vector<std::string> lines;
    std::int64_t contentLength;
    std::string contentEncoding;
    std::string location;
    std::string body;
    bool doneBeforeClose;
  };
  const std::vector<Row> rows = {
      {"length met, extra bytes dropped",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Encoding:  gzip \r\n\r\nhelloEXTRA",
       true,
       200,
       {"HTTP/1.1 200 OK", "Content-Length: 5", "Content-Encoding:  gzip "},
       5,
       "gzip ",
       "",
       "hello",
       true},
      {"bare LF, no length: body until close",
       "HTTP/1.0 200 OK\nServer: x\n\nabc\r\ndef",
       true,
       200,
       {"HTTP/1.0 200 OK", "Server: x"},
       -1,
       "",
       "",
       "abc\r\ndef",
       false},
      {"interim 100 skipped",
       "HTTP/1.1 100 Continue\r\nX: 1\r\n\r\nHTTP/1.1 404 Not Found\r\ncontent-length: 2\r\n\r\nno",
       true,
       404,
       {"HTTP/1.1 404 Not Found", "content-length: 2"},
       2,
       "",
       "",
       "no",
       true},
      {"HEAD: no body whatever is announced",
       "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n",
       false,
       200,
       {"HTTP/1.1 200 OK", "Content-Length: 1000"},
       1000,
       "",
       "",
       "",
       true},
      {"204 has no body",
       "HTTP/1.1 204 No Content\r\n\r\nstray",
       true,
       204,
       {"HTTP/1.1 204 No Content"},
       -1,
       "",
       "",
       "",
       true},
      {"first Content-Encoding and Location count, names in any case",
       "HTTP/1.1 302 Found\r\ncontent-encoding:\tdeflate\r\nContent-Encoding: gzip\r\n"
       "LOCATION:  /next?a=1 \r\nLocation: /other\r\nContent-Length: 0\r\n\r\n",
       true,
       302,
       {"HTTP/1.1 302 Found", "content-encoding:\tdeflate", "Content-Encoding: gzip",
        "LOCATION:  /next?a=1 ", "Location: /other", "Content-Length: 0"},
       0,
       "deflate",
       "/next?a=1",
       "",
       true},
      {"status line without reason; same length twice",
       "HTTP/1.1 200\r\nContent-Length: 3\r\nContent-Length: 003\r\n\r\nabc",
       true,
       200,
       {"HTTP/1.1 200", "Content-Length: 3", "Content-Length: 003"},
       3,
       "",
       "",
       "abc",
       true},
  };
  for (const Row& row : rows) {
    for (std::size_t pieceSize : kPieceSizes) {
      SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(pieceSize));
      const Parsed parsed = parseInPieces(row.bytes, pieceSize, row.bodyExpected);
      EXPECT_EQ(parsed.head.statusCode, row.status);
      EXPECT_EQ(parsed.head.lines, row.lines);
      EXPECT_EQ(parsed.head.contentLength, row.contentLength);
      EXPECT_EQ(parsed.head.contentEncoding, row.contentEncoding);
      EXPECT_EQ(parsed.head.location.value_or(""), row.location);
      EXPECT_EQ(parsed.body, row.body);
      EXPECT_EQ(parsed.doneBeforeClose, row.doneBeforeClose);
    }
  }
}

TEST(HttpResponse, FailsOnHostileResponsesWithAReason) {
  struct Row {
    std::string bytes;
    HttpErrorReason reason;
  };
  const std::vector<Row> rows = {
      {"garbage\r\n\r\n", HttpErrorReason::BadResponse},
      {"\r\nHTTP/1.1 200 OK\r\n\r\n", HttpErrorReason::BadResponse},
      {"ICY 200 OK\r\n\r\n", HttpErrorReason::BadResponse},
      {"HTTP/1.1 2000 OK\r\n\r\n", HttpErrorReason::BadResponse},
      {"HTTP/1.1 20 OK\r\n\r\n", HttpErrorReason::BadResponse},
      {"HTTP/1.1 200OK\r\n\r\n", HttpErrorReason::BadResponse},
      {"HTTP/11 200 OK\r\n\r\n", HttpErrorReason::BadResponse},
      {"<html>hello</html>", HttpErrorReason::ClosedEarly},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", HttpErrorReason::BadResponse},
      {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", HttpErrorReason::BadResponse},
      {"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", HttpErrorReason::BadResponse},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1 2\r\n\r\n", HttpErrorReason::BadResponse},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
       HttpErrorReason::BadResponse},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
       HttpErrorReason::BadResponse},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", HttpErrorReason::ClosedEarly},
      {"HTTP/1.1 200 OK\r\nServer: x\r\n", HttpErrorReason::ClosedEarly},
      {"", HttpErrorReason::ClosedEarly},
  };
  for (const Row& row : rows) {
    for (std::size_t pieceSize : kPieceSizes) {
      SCOPED_TRACE("\"" + row.bytes + "\", pieces of " + std::to_string(pieceSize));
      try {
        parseInPieces(row.bytes, pieceSize);
        ADD_FAILURE() << "accepted; expected " << to_string(row.reason);
      } catch (const HttpError& e) {
        EXPECT_EQ(to_string(e.reason()), to_string(row.reason)) << e.what();
      }
    }
  }
}

// A header block of exactly `size` bytes, blank line included.
std::string headerBlockOfSize(std::size_t size) {
  const std::string start = "HTTP/1.1 200 OK\r\nX-Fill: ";
  const std::string end = "\r\n\r\n";
  return start + std::string(size - start.size() - end.size(), 'a') + end;
}

TEST(HttpResponse, HeaderBlockIsHeldToItsLimit) {
  constexpr std::size_t kLimit = tovu::net::kMaxHeaderBlockBytes;
  EXPECT_EQ(parseInPieces(headerBlockOfSize(kLimit), 4096).head.statusCode, 200);
  try {
    parseInPieces(headerBlockOfSize(70000), 70000);
    ADD_FAILURE() << "a 70000-byte header block was accepted";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.reason(), HttpErrorReason::HeaderTooLarge);
    // The count is of the bytes seen when the limit was crossed, not read further.
    EXPECT_THAT(e.what(),
                AllOf(StartsWith("HeaderTooLarge: header block 6"), EndsWith(" > 65536 bytes")));
  }
  try {
    parseInPieces(headerBlockOfSize(kLimit + 1), 1);
    ADD_FAILURE() << "a header block one byte over the limit was accepted";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.reason(), HttpErrorReason::HeaderTooLarge) << e.what();
  }
}

}  // namespace
