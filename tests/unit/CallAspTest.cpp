#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/ScriptedServer.h"
#include "web/CallAspU.h"

namespace {

using tovu::test::Response;
using tovu::test::ScriptedServer;
using tovu::web::CallAsp;
using Clock = std::chrono::steady_clock;

ScriptedServer& server() { return ScriptedServer::instance(); }

// One gzip member (RFC 1952) holding `data`.
std::string gzip(std::string_view data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return out;
}

Response labelled(std::string_view encoding, std::string_view body) {
  return Response::http(200, body, {"Content-Encoding: " + std::string(encoding)});
}

// Header, then a piece every second for six seconds.
Response trickle() {
  Response response;
  response.send("HTTP/1.0 200 OK\r\n\r\np0");
  for (int i = 1; i <= 6; ++i) {
    std::string piece = "p";
    piece += std::to_string(i);
    response.sleep(1).send(piece);
  }
  return response;
}

TEST(CallAsp, SendsTheProbeRequest) {
  const std::string path = ScriptedServer::uniquePath("index.html");
  server().script(path, {Response::http(200, "page")});
  std::string content;
  ASSERT_TRUE(CallAsp(server().url(path), content, 5));
  EXPECT_EQ(content, "page");
  const auto requests = server().requests(path);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].bytes,
            "GET " + path +
                " HTTP/1.0\r\n"
                "Accept: */*\r\n"
                "Connection: close\r\n"
                "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; Maxthon)\r\n"
                "Host: 127.0.0.1:" +
                std::to_string(server().port()) +
                "\r\n"
                "Pragma: no-cache\r\n"
                "\r\n");
}

TEST(CallAsp, FetchesDecodesAndGivesUpAsTheWatchdogSays) {
  const std::string text = "<html>baidu</html>";
  const std::string packed = gzip(text);
  const std::string bomb = gzip(std::string(tovu::web::kMaxDecodedBytes + 1, '\0'));
  struct Row {
    const char* name;
    Response response;
    int limitSecs;
    bool expected;
    std::string content;
    double minSecs = 0;
    // Rows about the body, not the watchdog, are bounded by the fetch's overall limit only: an
    // emulated machine under load took over 4 s to move and decode the 16 MiB of the caps.
    double maxSecs = 30;
  };
  const std::vector<Row> rows = {
      {"never answers", Response().hang(10), 2, false, "", 1.9, 3.0},
      {"pieces 1 s apart over 6 s", trickle(), 2, true, "p0p1p2p3p4p5p6", 5.5, 8},
      {"limit 0: aborted at the first tick", Response().hang(10), 0, false, "", 0.9, 2.0},
      {"gzip decoded", labelled("gzip", packed), 5, true, text},
      {"gzip members in a row", labelled("gzip", gzip("<html>") + gzip("baidu</html>")), 5, true,
       text},
      {"GZIP left as received", labelled("GZIP", packed), 5, true, packed},
      {"gzip with a trailing blank left as received", labelled("gzip ", packed), 5, true, packed},
      {"x-gzip left as received", labelled("x-gzip", packed), 5, true, packed},
      {"gzip label on plain text", labelled("gzip", text), 5, false, ""},
      {"gzip cut before its trailer", labelled("gzip", packed.substr(0, packed.size() - 4)), 5,
       false, ""},
      {"gzip followed by junk", labelled("gzip", packed + "junk"), 5, false, ""},
      {"empty gzip body", labelled("gzip", ""), 5, false, ""},
      {"decodes past the cap", labelled("gzip", bomb), 5, false, ""},
      {"raw body past the cap",
       Response()
           .send("HTTP/1.0 200 OK\r\n\r\n")
           .sendRepeated('x', tovu::web::kMaxRawBodyBytes + 1),
       5, false, ""},
      {"404", Response::http(404, "not found"), 5, false, ""},
      {"empty 200", Response::http(200, ""), 5, true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = ScriptedServer::uniquePath(std::to_string(&row - rows.data()));
    server().script(path, {row.response});
    std::string content = "left from before";
    const Clock::time_point start = Clock::now();
    const bool fetched = CallAsp(server().url(path), content, row.limitSecs);
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(fetched, row.expected);
    EXPECT_TRUE(content == row.content)
        << content.size() << " bytes: \"" << content.substr(0, 40) << "\"";
    EXPECT_GE(secs, row.minSecs);
    EXPECT_LE(secs, row.maxSecs);
  }
}

// With a marker the fetch ends as soon as the body holds it, wherever the pieces split it and
// inside a gzip body; without it the page is read to its end as before.
TEST(CallAsp, AMarkerEndsTheFetchOnceItIsIn) {
  const std::string marker = "\xB0\xD9\xB6\xC8";
  const std::string page = "<html><head><title>" + marker + "</title></head><body>rest</body>";
  // Letters that do not compress away, so that the marker behind them comes with the second
  // half of the gzip data.
  std::string letters(100000, 'a');
  std::minstd_rand random(23);
  for (char& letter : letters) letter = static_cast<char>('a' + random() % 26);
  const std::string packed = gzip(letters + page);
  const std::size_t half = packed.size() / 2;
  struct Row {
    const char* name;
    Response response;
    bool expected;
    bool holdsMarker;
    double minSecs;
    double maxSecs;
  };
  const std::vector<Row> rows = {
      {"split across two pieces, then silent",
       Response()
           .send("HTTP/1.0 200 OK\r\n\r\n<title>\xB0\xD9")
           .sleep(0.5)
           .send("\xB6\xC8</title>")
           .hang(10),
       true, true, 0.4, 3},
      {"inside a gzip body in two pieces, then silent",
       Response()
           .send("HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + packed.substr(0, half))
           .sleep(0.5)
           .send(packed.substr(half))
           .hang(10),
       true, true, 0.4, 3},
      {"no marker: read to its end",
       Response().send("HTTP/1.0 200 OK\r\n\r\n<title>portal").sleep(1).send("</title>"), true,
       false, 0.9, 4},
      {"an error page holding the marker", Response::http(404, page), false, false, 0, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = ScriptedServer::uniquePath(std::to_string(&row - rows.data()));
    server().script(path, {row.response});
    std::string content;
    const Clock::time_point start = Clock::now();
    tovu::web::AspFetch fetch(server().url(path), 5, marker);
    EXPECT_EQ(fetch.End(content), row.expected);
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(content.find(marker) != std::string::npos, row.holdsMarker);
    EXPECT_GE(secs, row.minSecs);
    EXPECT_LE(secs, row.maxSecs);
  }
}

}  // namespace
