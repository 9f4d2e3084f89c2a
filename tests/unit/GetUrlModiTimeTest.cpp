/*
 * Looks up modification times against scripted HTTP answers and compares the resulting file time,
 * or its absence. A table gives the final answer, the number of redirects before it and the
 * expected ticks; the loop scripts the chain hop0, hop1 and so on under a fresh path, then asks
 * for hop0. A second test stretches a chain beyond the overall time limit. The last one needs no
 * server and passes header lines straight to lastModifiedValue and lastModifiedOf. A chain must be
 * scripted completely before its first URL is requested.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ScriptedServer.h"
#include "web/GetUrlModiTimeU.h"
#include "web/Limits.h"

namespace {

using tovu::platform::FileTime;
using tovu::test::Response;
using tovu::test::ScriptedServer;
using tovu::web::GetUrlModiTime;
using tovu::web::ModiTimeRequest;

ScriptedServer& server() { return ScriptedServer::instance(); }

// File times count 100 ns ticks since 1601-01-01 UTC, so one second is 10000000 of them.
constexpr std::uint64_t kNov1994 = 124285853770000000;  // 1994-11-06 08:49:37 UTC
// Base of the dates the redirects carry: hop 5 says 00:00:05, which is this value plus 5 *
// 10000000.
constexpr std::uint64_t kJan2000 = 125911584000000000;  // 2000-01-01 00:00:00 UTC
constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr char kImfDate[] = "Sun, 06 Nov 1994 08:49:37 GMT";

Response ok(const std::vector<std::string>& lines) { return Response::http(200, "", lines); }

TEST(GetUrlModiTime, FindsTheFirstLastModifiedLineOfTheLastResponse) {
  struct Row {
    const char* name;
    Response response;  // the last response (of the chain, when there is one)
    int relocations;    // redirect responses before it, each with its own Last-Modified
    // Empty means that no time may be returned at all, which differs from a time of zero ticks.
    std::optional<std::uint64_t> expected;
  };
  // The redirects carry dates in 2000 and the final answers mostly the 1994 one, so the result
  // tells which response was read. With 5 relocations, hop5 is the final answer and gives
  // kNov1994. With 6, hop5 is itself a redirect that is no longer followed, and its own date, five
  // seconds into 2000, is the result.
  const std::vector<Row> rows = {
      {"IMF-fixdate", ok({"Server: x", std::string("Last-Modified: ") + kImfDate}), 0, kNov1994},
      {"RFC 850 date", ok({"Last-Modified: Sunday, 06-Nov-94 08:49:37 GMT"}), 0, kNov1994},
      {"asctime date", ok({"Last-Modified: Sun Nov  6 08:49:37 1994"}), 0, kNov1994},
      // Field names in any case, the blank after the colon optional (RFC 9110 5.1, 5.6.3).
      {"lower-case name", ok({std::string("last-modified: ") + kImfDate}), 0, kNov1994},
      {"upper-case name", ok({std::string("LAST-MODIFIED: ") + kImfDate}), 0, kNov1994},
      {"no blank after the colon", ok({std::string("Last-Modified:") + kImfDate}), 0, kNov1994},
      {"a tab after the colon", ok({std::string("Last-Modified:\t") + kImfDate}), 0, kNov1994},
      {"nothing after the blank", ok({"Last-Modified: "}), 0, std::nullopt},
      {"two lines, the first counts",
       ok({std::string("Last-Modified: ") + kImfDate,
           "Last-Modified: Sat, 01 Jan 2000 00:00:00 GMT"}),
       0, kNov1994},
      {"two lines in two cases, the first counts",
       ok({std::string("last-modified: ") + kImfDate,
           "Last-Modified: Sat, 01 Jan 2000 00:00:00 GMT"}),
       0, kNov1994},
      {"a line without a value, then one with it",
       ok({"Last-Modified:  \t", std::string("Last-Modified: ") + kImfDate}), 0, kNov1994},
      {"not a date", ok({"Last-Modified: yesterday"}), 0, std::nullopt},
      // Blanks and tabs around the value are optional whitespace, not part of the date.
      {"two blanks before the date", ok({std::string("Last-Modified:  ") + kImfDate}), 0, kNov1994},
      {"a blank after the date", ok({std::string("Last-Modified: ") + kImfDate + " "}), 0,
       kNov1994},
      {"tabs around the date", ok({std::string("Last-Modified: \t") + kImfDate + "\t"}), 0,
       kNov1994},
      {"only blanks and tabs", ok({"Last-Modified:  \t "}), 0, std::nullopt},
      {"UTC for GMT", ok({"Last-Modified: Sun, 06 Nov 1994 08:49:37 UTC"}), 0, kNov1994},
      {"404 with the line", Response::http(404, "", {std::string("Last-Modified: ") + kImfDate}), 0,
       std::nullopt},
      {"401 without the line", Response::http(401, ""), 0, std::nullopt},
      {"401 with the line", Response::http(401, "", {std::string("Last-Modified: ") + kImfDate}), 0,
       kNov1994},
      {"5 relocations are followed", ok({std::string("Last-Modified: ") + kImfDate}), 5, kNov1994},
      {"a 6th relocation is not followed", ok({std::string("Last-Modified: ") + kImfDate}), 6,
       kJan2000 + 5 * kTicksPerSecond},
      {"bare LF line ends",
       Response().send(std::string("HTTP/1.0 200 OK\nLast-Modified: ") + kImfDate + "\n\n"), 0,
       kNov1994},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The row's index comes from its address, so the loop has to bind by reference; with a copy
    // the subtraction would be meaningless. The trailing slash makes base a directory, against
    // which the relative "hop1" resolves.
    const std::string base = ScriptedServer::uniquePath(std::to_string(&row - rows.data()) + "/");
    // hop<i> relocates to hop<i+1>, saying it changed at 2000-01-01 00:00:0<i>.
    for (int hop = 0; hop < row.relocations; ++hop) {
      // The literal 0 before the hop number gives the two-digit seconds a date needs, which holds
      // for hops 0 to 9.
      const std::string lastModified =
          "Last-Modified: Sat, 01 Jan 2000 00:00:0" + std::to_string(hop) + " GMT";
      server().script(
          base + "hop" + std::to_string(hop),
          {Response::http(302, "", {"Location: hop" + std::to_string(hop + 1), lastModified})});
    }
    // Without relocations this scripts hop0 itself, so the request below can start at hop0 for
    // every row.
    server().script(base + "hop" + std::to_string(row.relocations), {row.response});

    const std::optional<FileTime> time =
        GetUrlModiTime(ModiTimeRequest(server().url(base + "hop0")));
    // Unwraps the file time to plain ticks so that one comparison covers both a missing time and a
    // wrong one.
    EXPECT_EQ(time ? std::optional(time->value()) : std::nullopt, row.expected);
  }

  // A refused connection and an unusable URL both have to come back as an empty result, not as an
  // exception.
  EXPECT_FALSE(GetUrlModiTime(ModiTimeRequest(
      "http://127.0.0.1:" + std::to_string(ScriptedServer::closedPort()) + "/tovu.exe")));
  EXPECT_FALSE(GetUrlModiTime(ModiTimeRequest("not a url")));
}

// The HEAD with its relocations under one overall limit: each hop answers well within the
// connect, header and idle limits, but the hops together pass kMaxHeadTime, so the time is not
// taken (the chain's last answer, which would give one, comes after the limit).
TEST(GetUrlModiTime, RelocationsEndAtTheOverallLimit) {
  constexpr int kHops = 4;
  // Spreads five answers (four redirects and the final one) over five seconds more than the limit.
  // For a limit of L seconds each answer takes (L + 5) / 5, so the final date would arrive at L +
  // 5.
  const double hopSecs = (static_cast<double>(tovu::web::kMaxHeadTime.count()) + 5) / (kHops + 1);
  const std::string base = ScriptedServer::uniquePath("slow/");
  for (int hop = 0; hop < kHops; ++hop) {
    server().script(base + "hop" + std::to_string(hop),
                    {Response().sleep(hopSecs).send("HTTP/1.0 302 Found\r\nLocation: hop" +
                                                    std::to_string(hop + 1) + "\r\n\r\n")});
  }
  server().script(base + "hop" + std::to_string(kHops),
                  {Response().sleep(hopSecs).send(
                      std::string("HTTP/1.0 200 OK\r\nLast-Modified: ") + kImfDate + "\r\n\r\n")});
  EXPECT_FALSE(GetUrlModiTime(ModiTimeRequest(server().url(base + "hop0"))));
  // An empty result alone would also come from a chain that broke at its start. A request for hop3
  // shows that the first three redirects were followed before time ran out.
  EXPECT_FALSE(server().requests(base + "hop" + std::to_string(kHops - 1)).empty())
      << "the chain ended before its last relocation";
}

// The value the search takes, without the blanks around it; lastModifiedOf reads a time only from
// it.
TEST(LastModifiedValue, IsTheValueOfTheFirstLineNamingTheField) {
  struct Row {
    const char* name;
    std::vector<std::string> lines;  // after the status line
    // A field with nothing but blanks after the colon expects an empty optional, not an empty
    // string.
    std::optional<std::string> expected;
  };
  const std::string date = kImfDate;
  const std::vector<Row> rows = {
      {"the line", {"Server: x", "Last-Modified: " + date}, date},
      {"blanks and tabs around it dropped", {"Last-Modified:  \t" + date + " \t"}, date},
      {"blanks inside it kept", {"Last-Modified: a \t b "}, "a \t b"},
      {"not a date, still the value", {"Last-Modified: yesterday"}, "yesterday"},
      {"two lines, the first counts", {"Last-Modified: a", "Last-Modified: b"}, "a"},
      {"lower-case name", {"last-modified: " + date}, date},
      {"upper-case name", {"LAST-MODIFIED: " + date}, date},
      {"no blank after the colon", {"Last-Modified:" + date}, date},
      {"a tab after the colon", {"Last-Modified:\t" + date}, date},
      {"nothing after the blank", {"Last-Modified: "}, std::nullopt},
      {"only blanks and tabs", {"Last-Modified: \t "}, std::nullopt},
      {"a blank before the colon", {"Last-Modified : " + date}, std::nullopt},
      {"another field ending so", {"X-Last-Modified: " + date}, std::nullopt},
      {"no header lines", {}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The status line goes first because the function takes the lines as a response delivers them;
    // the row's own lines follow in their order.
    std::vector<std::string> lines = {"HTTP/1.1 200 OK"};
    lines.insert(lines.end(), row.lines.begin(), row.lines.end());
    const std::optional<std::string> value = tovu::web::lastModifiedValue(lines);
    EXPECT_EQ(value, row.expected);
    // Whatever the trimming removes, the value must remain a contiguous part of one input line: "
    // a \t b " may lose its ends but not its inner tab.
    if (value) {
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(*value) != std::string::npos;
      }));
    }
    if (!value) {
      EXPECT_FALSE(tovu::web::lastModifiedOf(lines).has_value());
    }
  }
}

}  // namespace
