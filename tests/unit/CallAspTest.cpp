#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "launcher/Limits.h"
#include "platform/EventLoop.h"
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

// One gzip member holding `first` then `second`, cut where every byte of `first` can be decoded
// (a sync flush): the two parts of the member.
std::pair<std::string, std::string> gzipInTwo(std::string_view first, std::string_view second) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  auto deflateAll = [&stream](std::string_view data, int flush) {
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&stream, flush);
    out.resize(out.size() - stream.avail_out);
    if (rc != (flush == Z_FINISH ? Z_STREAM_END : Z_OK)) throw std::runtime_error("deflate failed");
    return out;
  };
  std::pair<std::string, std::string> parts{deflateAll(first, Z_SYNC_FLUSH),
                                            deflateAll(second, Z_FINISH)};
  deflateEnd(&stream);
  return parts;
}

Response labelled(std::string_view encoding, std::string_view body) {
  return Response::http(200, body, {"Content-Encoding: " + std::string(encoding)});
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
  };
  const std::vector<Row> rows = {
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
    const bool fetched = CallAsp(server().url(path), content, row.limitSecs);
    EXPECT_EQ(fetched, row.expected);
    EXPECT_TRUE(content == row.content)
        << content.size() << " bytes: \"" << content.substr(0, 40) << "\"";
  }
}

// The watchdog wired to a fetch: a server that never answers is ended by it, not by the
// network's later limits. Its counting is the next test's, on a stepped clock.
TEST(CallAsp, TheWatchdogEndsAFetchThatGoesSilent) {
  const std::string path = ScriptedServer::uniquePath("silent");
  server().script(path, {Response().hang(10)});
  tovu::net::HttpClient client;
  tovu::web::TDF fetch;
  std::string content = "left from before";
  EXPECT_FALSE(fetch.DoFetch(client, server().url(path), content, 1));
  EXPECT_EQ(content, "");
  EXPECT_EQ(to_string(fetch.verdict()), to_string(tovu::web::WatchVerdict::IdleLimit));
}

// The watchdog told the time: each row starts it at 0 with its limit and tells it, in order,
// of looks (the second's timer) and body data at the given seconds; each event's verdict is
// what it says to do.
TEST(CallAsp, TheWatchdogSaysWhatToDoAtTheTimeItIsTold) {
  using tovu::web::WatchVerdict;
  constexpr WatchVerdict C = WatchVerdict::Continue;
  constexpr WatchVerdict Idle = WatchVerdict::IdleLimit;
  struct Event {
    bool data;  // body data; else a look
    double at;  // seconds after the start
    WatchVerdict verdict;
  };
  struct Row {
    const char* name;
    int limitSecs;
    std::vector<Event> events;
  };
  auto look = [](double at, WatchVerdict verdict) { return Event{false, at, verdict}; };
  auto data = [](double at) { return Event{true, at, C}; };
  const std::vector<Row> rows = {
      {"never answers: the second look ends it", 2, {look(1, C), look(2, Idle)}},
      {"limit 0: the first look ends it", 0, {look(1, Idle)}},
      {"pieces 1 s apart over 6 s",
       2,
       {data(0), data(1), data(2), data(3), data(4), data(5), data(6)}},
      {"pieces 1.5 s apart, looks between them",
       2,
       {data(0.1), look(1.1, C), data(1.6), look(2.6, C), data(3.1), look(4.1, C), data(4.6),
        look(5.6, C), look(6.6, Idle)}},
      {"body data starts the count afresh",
       5,
       {look(1, C), look(2, C), look(3, C), look(4, C), data(4.5), look(5.5, C), look(8.5, C),
        look(9.5, Idle)}},
      {"a look a little early still counts its second", 2, {look(0.98, C), look(1.97, Idle)}},
      {"a late look counts the whole seconds that passed",
       5,
       {look(1.6, C), look(4.6, C), look(5.6, Idle)}},
      {"bytes 4.6 s apart keep a five-second limit",
       5,
       {data(0), look(4.6, C), data(4.6), look(9.2, C), data(9.2), look(14.3, Idle)}},
      {"the probe's own limit: five seconds without body data",
       tovu::launcher::kProbeIdleLimitSecs,
       {look(1, C), look(2, C), look(3, C), look(4, C), look(5, Idle)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const tovu::platform::Clock::time_point start{};
    tovu::web::TDF watchdog;
    watchdog.startWatch(row.limitSecs, start);
    for (const Event& event : row.events) {
      SCOPED_TRACE(event.at);
      const auto now = start + std::chrono::duration_cast<tovu::platform::Clock::duration>(
                                   std::chrono::duration<double>(event.at));
      const WatchVerdict verdict = event.data ? watchdog.data(now) : watchdog.tick(now);
      EXPECT_EQ(to_string(verdict), to_string(event.verdict));
    }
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
    // The page waited for: its end came no sooner. Whether the fetch ended at the marker or by
    // the watchdog (five silent seconds) the verdict tells, not the clock.
    double minSecs;
  };
  const std::vector<Row> rows = {
      {"split across two pieces, then silent",
       Response()
           .send("HTTP/1.0 200 OK\r\n\r\n<title>\xB0\xD9")
           .sleep(0.5)
           .send("\xB6\xC8</title>")
           .hang(10),
       true, true, 0.4},
      {"inside a gzip body in two pieces, then silent",
       Response()
           .send("HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + packed.substr(0, half))
           .sleep(0.5)
           .send(packed.substr(half))
           .hang(10),
       true, true, 0.4},
      {"no marker: read to its end",
       Response().send("HTTP/1.0 200 OK\r\n\r\n<title>portal").sleep(1).send("</title>"), true,
       false, 0.9},
      {"an error page holding the marker", Response::http(404, page), false, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = ScriptedServer::uniquePath(std::to_string(&row - rows.data()));
    server().script(path, {row.response});
    std::string content;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(CallAsp(server().url(path), content, 5, marker), row.expected);
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(content.find(marker) != std::string::npos, row.holdsMarker);
    EXPECT_GE(secs, row.minSecs);
  }
}

// The page decides, not where a read ended: the body is read up to the byte where the marker
// first ends and no further, with the caps counting only what was read. Each row is one page in
// parts, sent once as one write (parts given as bytes joined) and once with a pause after each
// part, so that a read ends there; both must give the row's verdict and the same content.
TEST(CallAsp, TheVerdictIsThePagesWhereverItsPiecesEnd) {
  using tovu::web::kMaxDecodedBytes;
  using tovu::web::kMaxRawBodyBytes;
  const std::string marker = "\xB0\xD9\xB6\xC8";
  const std::string page = "<html><title>" + marker + "</title>";
  const std::string upToMarker = "<html><title>" + marker;
  std::string letters(100000, 'a');
  std::minstd_rand random(29);
  for (char& letter : letters) letter = static_cast<char>('a' + random() % 26);
  const std::string packed = gzip(page + "</html>");
  const std::string lettersFirst = gzip(letters + page);
  const auto [pageFlushed, fortyMiB] = gzipInTwo(page, std::string(40 * 1024 * 1024, '\0'));
  const std::string zeros(kMaxDecodedBytes - marker.size(), '\0');
  const std::string atTheCap = gzip(zeros + marker + std::string(1024 * 1024, '\0'));
  const std::string pastTheCap = gzip(zeros + '\0' + marker);
  // A part: bytes, or `count` copies of a byte (a large body without a large script).
  struct Part {
    std::string bytes;
    std::uint64_t count = 0;
  };
  struct Row {
    const char* name;
    bool gzip;
    std::vector<Part> parts;
    bool expected;
    std::size_t contentBytes;  // of the content when fetched: the page up to the marker's end
  };
  const std::size_t beforeRawCap = kMaxRawBodyBytes - 100;
  const std::vector<Row> rows = {
      {"gzip, then junk after its member",
       true,
       {{packed}, {"junk after the member"}},
       true,
       upToMarker.size()},
      {"gzip, the marker then 40 MiB more",
       true,
       {{pageFlushed}, {fortyMiB}},
       true,
       upToMarker.size()},
      // The trailer comes after the marker, so it is not read: its absence is not seen.
      {"gzip cut before its trailer, after the marker",
       true,
       {{packed.substr(0, packed.size() / 2)},
        {packed.substr(packed.size() / 2, packed.size() - 8 - packed.size() / 2)}},
       true,
       upToMarker.size()},
      {"gzip cut before the marker",
       true,
       {{lettersFirst.substr(0, lettersFirst.size() / 4)},
        {lettersFirst.substr(lettersFirst.size() / 4, lettersFirst.size() / 4)}},
       false,
       0},
      {"gzip, the marker ends at the decoded cap",
       true,
       {{atTheCap.substr(0, atTheCap.size() / 2)}, {atTheCap.substr(atTheCap.size() / 2)}},
       true,
       kMaxDecodedBytes},
      {"gzip, the marker ends a byte past the decoded cap",
       true,
       {{pastTheCap.substr(0, pastTheCap.size() / 2)}, {pastTheCap.substr(pastTheCap.size() / 2)}},
       false,
       0},
      {"plain, the marker before the raw cap, more after it",
       false,
       {{"", beforeRawCap}, {marker}, {std::string(1000, 'y')}},
       true,
       beforeRawCap + marker.size()},
      {"plain, the marker ends a byte past the raw cap",
       false,
       {{"", kMaxRawBodyBytes + 1 - marker.size()}, {marker}},
       false,
       0},
  };
  for (const Row& row : rows) {
    for (const bool paused : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (paused ? ", a pause after each part" : ", one write"));
      Response response;
      std::string pending = std::string("HTTP/1.0 200 OK\r\n") +
                            (row.gzip ? "Content-Encoding: gzip\r\n" : "") + "\r\n";
      for (const Part& part : row.parts) {
        if (part.count > 0) {
          response.send(pending).sendRepeated('x', part.count);
          pending.clear();
        } else {
          pending += part.bytes;
        }
        if (paused) {
          response.send(pending).sleep(0.2);
          pending.clear();
        }
      }
      response.send(pending);
      const std::string path =
          ScriptedServer::uniquePath(std::to_string(&row - rows.data()) + (paused ? "p" : "w"));
      server().script(path, {response});
      std::string content;
      EXPECT_EQ(CallAsp(server().url(path), content, 5, marker), row.expected);
      EXPECT_EQ(content.size(), row.contentBytes);
      if (row.expected) {
        EXPECT_EQ(content.find(marker), content.size() - marker.size());
      }
    }
  }
}

}  // namespace
