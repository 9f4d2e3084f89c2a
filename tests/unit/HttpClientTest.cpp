/*
 * Drives HttpClient against a scripted local server and checks what it sends, which callbacks it
 * runs and how it ends. The usual path is to script a path, set the URL, limits and callbacks, run
 * the request, then look at the client's state and at the requests the server recorded. Failures
 * are compared by their reason, mostly through failureOf. Several tests reuse one client or script
 * a path again, so the order of their steps matters. Time bounds are set below the server's hang
 * times, so that a client that waits too long is noticed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/HttpClient.h"
#include "platform/EventLoop.h"
#include "platform/Timer.h"
#include "tests/support/RequestOutcome.h"
#include "tests/support/ScriptedServer.h"
#include "web/RequestProfiles.h"

namespace {

using namespace std::chrono_literals;
using tovu::net::HttpClient;
using tovu::net::HttpError;
using tovu::net::HttpErrorReason;
using tovu::test::failureOf;
using tovu::test::Response;
using tovu::test::ScriptedServer;
using tovu::test::secondsSince;
using Clock = std::chrono::steady_clock;

ScriptedServer& server() { return ScriptedServer::instance(); }

// The expected Host line is built from the server's actual port, since the requests are compared
// byte for byte.
std::string hostHeader() { return "Host: 127.0.0.1:" + std::to_string(server().port()); }

TEST(HttpClient, DownloadSettingsSendOnlyTheirLinesAndTheBodyArrivesInPieces) {
  const std::string path = ScriptedServer::uniquePath("file.exe");
  // The pause separates the two halves of the body. Sent together they could arrive in one
  // receive, and the two data events expected below would become one.
  server().script(path, {Response()
                             .send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nfirst")
                             .sleep(0.2)
                             .send("-last")});
  HttpClient client;
  client.url = server().url(path);
  client.profile = tovu::web::kDownloadProfile;
  std::string body;
  std::vector<std::string> events;
  client.bodySink = [&](std::span<const char> piece) { body.append(piece.begin(), piece.end()); };
  // contentLength() is read inside the callback to show that the header has been evaluated by the
  // time the document begins.
  client.onDocBegin = [&] { events.push_back("begin " + std::to_string(client.contentLength())); };
  // Records the client's count beside the size of the sink's string. "data 5=5" therefore also
  // proves that the sink gets a piece before onDocData runs, and that the count already includes
  // it.
  client.onDocData = [&] {
    events.push_back("data " + std::to_string(client.receivedCount()) + "=" +
                     std::to_string(body.size()));
  };
  client.onRequestSent = [&] { events.push_back("sent"); };
  client.get();

  const auto requests = server().requests(path);
  ASSERT_EQ(requests.size(), 1u);
  // Comparing the whole request catches an additional header line or a changed order, which a
  // search for single lines would miss.
  EXPECT_EQ(requests[0].bytes, "GET " + path +
                                   " HTTP/1.0\r\n"
                                   "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
                                   "*/*\r\n"
                                   "User-Agent: Mozilla/3.0 (compatible)\r\n" +
                                   hostHeader() + "\r\n\r\n");
  EXPECT_EQ(body, "first-last");
  EXPECT_EQ(client.receivedCount(), 10);
  EXPECT_EQ(client.statusCode(), 200);
  // The status line is element 0 of the header lines, and the line ends are removed.
  EXPECT_EQ(client.headerLines(),
            (std::vector<std::string>{"HTTP/1.1 200 OK", "Content-Length: 10"}));
  EXPECT_EQ(events, (std::vector<std::string>{"sent", "begin 10", "data 5=5", "data 10=10"}));
}

TEST(HttpClient, FailsOnHostileOrFailedResponsesWithTheirReason) {
  struct Row {
    const char* name;
    std::vector<Response> responses;
    HttpErrorReason reason;
  };
  // Announces ten bytes. Rows that send "12345" after it leave five missing, which makes the
  // closing connection an error instead of the end of the body.
  const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
  const std::vector<Row> rows = {
      {"header over the limit",
       {Response().send("HTTP/1.1 200 OK\r\nX-Fill: ").sendRepeated('a', 70000).send("\r\n\r\n")},
       HttpErrorReason::HeaderTooLarge},
      {"garbage status line",
       {Response().send("SSH-2.0-OpenSSH_9.2\r\n\r\n")},
       HttpErrorReason::BadResponse},
      // Followed: nothing listens on port 1 (the TLS rows are the end-to-end ones).
      {"Location to https",
       {Response::http(302, "", {"Location: https://127.0.0.1:1/secure"})},
       HttpErrorReason::Connect},
      {"Location to ftp",
       {Response::http(301, "", {"Location: ftp://127.0.0.1/file"})},
       HttpErrorReason::BadRedirect},
      {"closed before the header ended",
       {Response().send("HTTP/1.1 200 OK\r\nServer: x\r\n")},
       HttpErrorReason::ClosedEarly},
      {"closed without a byte", {Response()}, HttpErrorReason::ClosedEarly},
      {"body cut short", {Response().send(header + "12345")}, HttpErrorReason::ClosedEarly},
      {"server error", {Response::http(500, "")}, HttpErrorReason::BadStatus},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = ScriptedServer::uniquePath(std::to_string(&row - rows.data()));
    server().script(path, row.responses);
    HttpClient client;
    client.url = server().url(path);
    // Comparing the names makes a mismatch readable in the test output.
    EXPECT_EQ(to_string(failureOf(client)), to_string(row.reason));
  }

  // A reset is a failed receive on Windows and Linux; Wine reports it as a close.
  const std::string resetPath = ScriptedServer::uniquePath("reset");
  // Five of the ten announced bytes arrive before the reset, so either way of reporting it leaves
  // an incomplete body.
  server().script(resetPath, {Response().send(header + "12345").sleep(0.2).reset()});
  HttpClient reset;
  reset.url = server().url(resetPath);
  const std::string resetReason(to_string(failureOf(reset)));
  EXPECT_TRUE(resetReason == "Io" || resetReason == "ClosedEarly") << resetReason;

  HttpClient refused;
  refused.url = "http://127.0.0.1:" + std::to_string(ScriptedServer::closedPort()) + "/";
  EXPECT_EQ(to_string(failureOf(refused)), to_string(HttpErrorReason::Connect));
  // The same scheme has two reasons depending on where it appears: BadUrl in the caller's URL,
  // BadRedirect in a Location as in the table above.
  HttpClient badUrl;
  badUrl.url = "ftp://127.0.0.1/";
  EXPECT_EQ(to_string(failureOf(badUrl)), to_string(HttpErrorReason::BadUrl));
}

TEST(HttpClient, ErrorStatusBodyReachesTheSinkBeforeTheFailure) {
  const std::string path = ScriptedServer::uniquePath("missing");
  server().script(path, {Response::http(404, "not here")});
  HttpClient client;
  client.url = server().url(path);
  std::string body;
  client.bodySink = [&](std::span<const char> piece) { body.append(piece.begin(), piece.end()); };
  // Caught by hand, not through failureOf, because the status inside the exception is checked too.
  try {
    client.get();
    ADD_FAILURE() << "a 404 succeeded";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.reason(), HttpErrorReason::BadStatus);
    EXPECT_EQ(e.status(), 404);
  }
  EXPECT_EQ(body, "not here");
  EXPECT_EQ(client.statusCode(), 404);

  // 401 and 407 are answers, not failures.
  server().script(path, {Response::http(401, "log in")});
  // The sink appends to this string by reference, so the 404's text has to go before the client is
  // used again. The get() below has no expectation around it: a failure would throw and fail the
  // test.
  body.clear();
  client.get();
  EXPECT_EQ(body, "log in");
}

TEST(HttpClient, ReadsExactlyTheAnnouncedLengthAndHeadReadsNoBody) {
  const std::string path = ScriptedServer::uniquePath("file");
  // The server keeps the connection open after its bytes: the client must not wait for more.
  server().script(
      path, {Response().send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n1234EXTRA").hang(10)});
  HttpClient client;
  client.url = server().url(path);
  // Longer than the 4 s bound at the end, so a client that waits for more than the announced bytes
  // goes past the bound, or fails with a timeout, instead of passing unnoticed.
  client.idleTimeout = 5s;
  std::string body;
  client.bodySink = [&](std::span<const char> piece) { body.append(piece.begin(), piece.end()); };
  const Clock::time_point start = Clock::now();
  client.get();
  // Nine bytes are sent, but the length says 4: "EXTRA" must reach neither the sink nor the count.
  EXPECT_EQ(body, "1234");
  EXPECT_EQ(client.receivedCount(), 4);

  // The answer to the HEAD announces 1000 bytes that never come. contentLength() still has to
  // report them, while the request ends with the header.
  server().script(path,
                  {Response().send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n").hang(10)});
  body.clear();
  client.head();
  EXPECT_EQ(body, "");
  EXPECT_EQ(client.contentLength(), 1000);
  // The clock started before the GET, so both requests together have to stay under the bound.
  EXPECT_LT(secondsSince(start), 4.0) << "waited for a body that does not come";
}

TEST(HttpClient, FollowsAtMostFiveRelocationsResolvingRelativeOnes) {
  const std::string base = ScriptedServer::uniquePath("");
  // hop0 -> hop1 -> ... -> hop5 -> hop6: the sixth relocation (at hop5) is not followed.
  const int statuses[] = {301, 302, 303, 307, 308, 302};
  for (int hop = 0; hop < 6; ++hop) {
    // Relative forms of several kinds, all naming base + "hop<N+1>".
    const std::string next = "hop" + std::to_string(hop + 1);
    // hop0 and hop3 send a bare name, hop1 and hop4 an absolute path, hop2 and hop5 a full URL
    // with a "sub/.." detour. Following all of them shows that each form is resolved against the
    // URL that sent it.
    const std::string location = hop % 3 == 0   ? next
                                 : hop % 3 == 1 ? base + next
                                                : server().url(base + "sub/../" + next);
    server().script(base + "hop" + std::to_string(hop),
                    {Response::http(statuses[hop], "moved body", {"Location: " + location})});
  }
  server().script(base + "hop6", {Response::http(200, "final")});

  HttpClient client;
  client.url = server().url(base + "hop0");
  std::string body;
  client.bodySink = [&](std::span<const char> piece) { body.append(piece.begin(), piece.end()); };
  client.get();
  // Reaching the maximum is not a failure: get() returns normally, with the redirect at hop5 as
  // its result.
  EXPECT_EQ(client.statusCode(), 302);
  // Header lines keep the Location as it was sent, with "sub/../" still in it, whereas
  // relocations() holds resolved URLs.
  EXPECT_EQ(client.headerLines().at(1), "Location: " + server().url(base + "sub/../hop6"));
  // Six responses carried this same text, so passing on the bodies of followed redirects would
  // show up as repetitions.
  EXPECT_EQ(body, "moved body") << "only the last response's body is the result's";
  EXPECT_EQ(server().requests(base + "hop5").size(), 1u);
  EXPECT_TRUE(server().requests(base + "hop6").empty());
  // The URLs followed, resolved, in order: hop1 to hop5.
  ASSERT_EQ(client.relocations().size(), 5u);
  EXPECT_EQ(client.relocations().front(), server().url(base + "hop1"));
  EXPECT_EQ(client.relocations().back(), server().url(base + "hop5"));

  // Five relocations are followed; HEAD stays HEAD on every hop.
  client.url = server().url(base + "hop1");
  client.head();
  EXPECT_EQ(client.statusCode(), 200);
  const auto requests = server().requests(base + "hop6");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].bytes.substr(0, 5), "HEAD ");
}

// A relocation's raw bytes (UTF-8, a blank) reach the request line percent-encoded, the rest
// of its bytes as they came.
TEST(HttpClient, ARelocationsRawBytesArePercentEncodedOnTheRequestLine) {
  const std::string base = ScriptedServer::uniquePath("");
  // The three bytes E6 96 B0, the blank and the two bytes C3 A4 become escapes. "%41" was an
  // escape already and must stay so: decoding it would give "A", and encoding it again would give
  // "%2541".
  const std::string encoded = base + "%E6%96%B0%20%C3%A4.exe?v=%41";
  server().script(
      base + "from",
      {Response::http(302, "", {"Location: " + base + "\xE6\x96\xB0 \xC3\xA4.exe?v=%41"})});
  // The answer is scripted under the encoded path, so a client that sent the raw bytes would not
  // be asking for it.
  server().script(encoded, {Response::http(200, "moved")});
  HttpClient client;
  client.url = server().url(base + "from");
  client.profile = tovu::web::kDownloadProfile;
  std::string body;
  client.bodySink = [&](std::span<const char> piece) { body.append(piece.begin(), piece.end()); };
  client.get();
  EXPECT_EQ(body, "moved");
  ASSERT_EQ(client.relocations().size(), 1u);
  EXPECT_EQ(client.relocations().front(), server().url(encoded));
  const auto requests = server().requests(encoded);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].bytes, "GET " + encoded +
                                   " HTTP/1.0\r\n"
                                   "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
                                   "*/*\r\n"
                                   "User-Agent: Mozilla/3.0 (compatible)\r\n" +
                                   hostHeader() + "\r\n\r\n");
}

// A byte every `pause` seconds, `count` times, after `first`: under any idle limit above it.
Response trickled(std::string_view first, char byte, int count, double pause) {
  // The pause comes before each byte, so the answer lasts count * pause seconds after `first`: 25
  // bytes at 0.2 s make 5 s.
  Response response;
  response.send(std::string(first));
  for (int i = 0; i < count; ++i) response.sleep(pause).send(std::string(1, byte));
  return response;
}

// Each row's other limits end later than the one it expects, whatever the server's own delays: a
// slow server only makes the expected limit come sooner.
TEST(HttpClient, StalledServersEndTheRequestAtTheLimits) {
  struct Row {
    const char* name;
    Response response;
    HttpErrorReason reason;
    // Without a value there is no overall limit, which leaves the idle and header limits to end
    // the request.
    std::optional<std::chrono::milliseconds> overall = std::nullopt;
    std::chrono::milliseconds idle = 500ms;
  };
  // Ends 0.6 s after its request: within a limit of 700 ms only if the limit started again there.
  const std::string hop = ScriptedServer::uniquePath("overall-hop");
  // The redirect takes 0.3 s and this answer another 0.6 s, 0.9 s in total against the row's 700
  // ms. If each hop had its own limit, 0.6 s would fit and the request would succeed.
  server().script(hop, {trickled("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n", 'b', 3, 0.2)});
  // In the first trickled header, lines arrive at 0, 0.3, 0.6, 0.9 and 1.2 s. No gap comes near
  // the 1500 ms idle limit, yet the header is unfinished at 1000 ms, so the header limit has to
  // strike. The trickled rows with an overall limit put that one lowest instead.
  const std::vector<Row> rows = {
      {"silent after the request", Response().hang(5), HttpErrorReason::IdleTimeout},
      {"header trickled",
       Response()
           .send("HTTP/1.1 200 OK\r\n")
           .sleep(0.3)
           .send("A: 1\r\n")
           .sleep(0.3)
           .send("B: 2\r\n")
           .sleep(0.3)
           .send("C: 3\r\n")
           .sleep(0.3)
           .send("D: 4\r\n")
           .hang(5),
       HttpErrorReason::HeaderTimeout, std::nullopt, 1500ms},
      {"body stalls", Response().send("HTTP/1.1 200 OK\r\n\r\nsome").hang(5),
       HttpErrorReason::IdleTimeout},
      {"body trickled under the idle limit, past the overall one",
       trickled("HTTP/1.1 200 OK\r\n\r\n", 'a', 25, 0.2), HttpErrorReason::OverallTimeout, 700ms,
       1000ms},
      {"header trickled under the header limit, past the overall one",
       trickled("HTTP/1.1 200 OK\r\n", 'X', 25, 0.1), HttpErrorReason::OverallTimeout, 400ms},
      {"the overall limit spans a relocation",
       Response().sleep(0.3).send("HTTP/1.1 302 Found\r\nLocation: " + hop + "\r\n\r\n"),
       HttpErrorReason::OverallTimeout, 700ms, 1000ms},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = ScriptedServer::uniquePath(std::to_string(&row - rows.data()));
    server().script(path, {row.response});
    HttpClient client;
    client.url = server().url(path);
    client.idleTimeout = row.idle;
    // Shared by the rows, and above the default idle limit of 500 ms, so a server that is silent
    // from the start runs into the idle limit first.
    client.headerTimeout = 1000ms;
    client.overallTimeout = row.overall;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(to_string(failureOf(client)), to_string(row.reason));
    // Well under the 5 s for which the silent servers hold the connection, so the end has to come
    // from the client's own limits.
    EXPECT_LT(secondsSince(start), 3.0);
  }
}

// The event loop held past two deadlines at once, as a loaded machine may hold the process: the
// failure names the limit whose deadline came first, not the one looked at first.
TEST(HttpClient, AWakePastTwoDeadlinesNamesTheFirst) {
  // Says where the loop is blocked: in the client's onDocData callback, or in a timer callback
  // while the header is still incomplete.
  enum class Hold { InTheFirstPiece, FromATimer };
  struct Row {
    const char* name;
    Response response;
    Hold hold;
    std::chrono::milliseconds idle;
    std::chrono::milliseconds header;
    std::optional<std::chrono::milliseconds> overall;
    HttpErrorReason reason;
  };
  const Response bodyThenSilence = Response().send("HTTP/1.1 200 OK\r\n\r\nsome").hang(5);
  // The hold lasts until 1.2 s. In the first row the idle deadline falls about 0.2 s after the
  // piece and the overall one at 1.0 s; both are past on waking, and idle was earlier. The second
  // row swaps them, with overall at 0.3 s and idle at about 1.0 s. In the third the header limit
  // ends at 0.3 s, before any idle deadline of 1000 ms.
  const std::vector<Row> rows = {
      {"idle before overall", bodyThenSilence, Hold::InTheFirstPiece, 200ms, 1000ms, 1000ms,
       HttpErrorReason::IdleTimeout},
      {"overall before idle", bodyThenSilence, Hold::InTheFirstPiece, 1000ms, 1000ms, 300ms,
       HttpErrorReason::OverallTimeout},
      // Whether the line comes before the timer or after it, the header limit is past first.
      {"header before idle", Response().send("HTTP/1.1 200 OK\r\n").hang(5), Hold::FromATimer,
       1000ms, 300ms, std::nullopt, HttpErrorReason::HeaderTimeout},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = ScriptedServer::uniquePath("held");
    server().script(path, {row.response});
    HttpClient client;
    client.url = server().url(path);
    client.idleTimeout = row.idle;
    client.headerTimeout = row.header;
    client.overallTimeout = row.overall;
    const Clock::time_point start = Clock::now();
    // Sleeps to a fixed moment, not for a duration, so a further call after that moment returns at
    // once and cannot stretch the hold.
    const auto holdTheLoop = [&] { std::this_thread::sleep_until(start + 1200ms); };
    if (row.hold == Hold::InTheFirstPiece) client.onDocData = holdTheLoop;
    // Switching itself off first makes the timer fire once; the callback may refer to the timer
    // because it runs only after construction, once enabled.
    tovu::platform::Timer timer(100ms, [&] {
      timer.setEnabled(false);
      holdTheLoop();
    });
    // Stays off in the rows that block in onDocData, so that there is one source of delay per row.
    timer.setEnabled(row.hold == Hold::FromATimer);
    EXPECT_EQ(to_string(failureOf(client)), to_string(row.reason));
    EXPECT_LT(secondsSince(start), 3.0);
  }
}

TEST(HttpClient, AbortFromAnEventFailsTheRequest) {
  const std::string path = ScriptedServer::uniquePath("slow");
  server().script(path, {Response().send("HTTP/1.1 200 OK\r\n\r\npiece").hang(5)});
  HttpClient client;
  client.url = server().url(path);
  client.onDocData = [&] { client.abort(); };
  EXPECT_EQ(to_string(failureOf(client)), to_string(HttpErrorReason::Aborted));

  // From a timer while the request waits for the header.
  server().script(path, {Response().hang(5)});
  // Removes the first abort's callback, leaving the timer as the one thing that can abort the
  // second request.
  client.onDocData = nullptr;
  tovu::platform::Timer timer(200ms, [&] {
    timer.setEnabled(false);
    client.abort();
  });
  timer.setEnabled(true);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(to_string(failureOf(client)), to_string(HttpErrorReason::Aborted));
  EXPECT_LT(secondsSince(start), 3.0);

  // An abort before the request does not fail it.
  server().script(path, {Response::http(200, "ok")});
  // Nothing is running at this point, so the call must leave no mark on the client. If it were
  // remembered, the get() after it would throw.
  client.abort();
  client.get();
}

TEST(HttpClient, SinkFailureFailsTheRequestWithTheSinksText) {
  const std::string path = ScriptedServer::uniquePath("file");
  server().script(path, {Response::http(200, "data")});
  HttpClient client;
  client.url = server().url(path);
  // An exception from the sink must not pass through get() unchanged: it arrives as an HttpError
  // whose text is the reason's name, a colon and the original message.
  client.bodySink = [](std::span<const char>) { throw std::runtime_error("disk full"); };
  try {
    client.get();
    ADD_FAILURE() << "the request succeeded";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.reason(), HttpErrorReason::SinkFailed);
    EXPECT_STREQ(e.what(), "SinkFailed: disk full");
  }
}

TEST(HttpClient, TimersKeepFiringWhileARequestWaits) {
  const std::string path = ScriptedServer::uniquePath("late");
  // Two seconds have room for about twenty ticks of 100 ms; asking for ten allows for a slow
  // machine. If head() blocked without serving the event loop, the count would stay at zero.
  server().script(path, {Response().sleep(2).send("HTTP/1.1 200 OK\r\n\r\n")});
  int ticks = 0;
  tovu::platform::Timer timer(100ms, [&] { ++ticks; });
  timer.setEnabled(true);
  HttpClient client;
  client.url = server().url(path);
  client.head();
  timer.setEnabled(false);
  EXPECT_GE(ticks, 10) << "a 100 ms timer over a 2 s wait";
}

// Uses the system clock because the result is compared with the server's receivedAt stamps; the
// steady clock used for durations has an unrelated starting point.
double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Two requests started together are served by the same waits: the quick one is answered and
// done while the held one still waits, and the held one's request went out at once too.
TEST(HttpClient, StartedRequestsProgressSideBySide) {
  const std::string held = ScriptedServer::uniquePath("held");
  const std::string quick = ScriptedServer::uniquePath("quick");
  // "first" is sent at once and "last" two seconds later, so the quick answer at 0.5 s falls into
  // the gap between them.
  server().script(held, {Response().send("HTTP/1.0 200 OK\r\n\r\nfirst").sleep(2).send("last")});
  server().script(quick, {Response().sleep(0.5).send("HTTP/1.0 200 OK\r\n\r\nquick")});
  std::string heldBody;
  std::string quickBody;
  HttpClient heldClient;
  heldClient.url = server().url(held);
  heldClient.bodySink = tovu::net::cappedMemorySink(heldBody, 100);
  HttpClient quickClient;
  quickClient.url = server().url(quick);
  quickClient.bodySink = tovu::net::cappedMemorySink(quickBody, 100);

  const Clock::time_point start = Clock::now();
  // Starting does not wait for the answer, so both requests are under way before the first wait().
  heldClient.startGet();
  quickClient.startHead();
  quickClient.startGet();  // a new start abandons the one before
  EXPECT_FALSE(heldClient.ended());
  quickClient.wait();
  EXPECT_LT(secondsSince(start), 1.8) << "the quick answer waited for the held one";
  // A HEAD delivers no body, so this text also proves that the GET replaced the HEAD started just
  // before it.
  EXPECT_EQ(quickBody, "quick");
  EXPECT_FALSE(heldClient.ended());
  // Nobody has waited on heldClient yet. Its first piece is here because the wait on the other
  // client served this request as well.
  EXPECT_EQ(heldBody, "first");
  // Taken before the wait on the held request, so any request received earlier than this moment
  // was sent while the held one was still open.
  const double heldEnded = wallSeconds();
  heldClient.wait();
  EXPECT_EQ(heldBody, "firstlast");
  // The server pauses for 2 s before "last"; the bound leaves a tenth of a second for timing
  // differences.
  EXPECT_GE(secondsSince(start), 1.9);
  const auto requests = server().requests(quick);
  // The number is left open because the abandoned HEAD may or may not have reached the server; the
  // last entry is the one examined.
  ASSERT_FALSE(requests.empty());
  EXPECT_LT(requests.back().receivedAt, heldEnded);
}

// complete() ends a request as though its body ended there; an error status still fails it.
TEST(HttpClient, CompleteEndsTheRequestWhereTheCallerHasReadEnough) {
  const std::string path = ScriptedServer::uniquePath("endless");
  for (const int status : {200, 404}) {
    SCOPED_TRACE(status);
    // Without a Content-Length and with the connection held open, nothing in the answer marks the
    // end of the body. Unless the callback calls complete(), the request would go on waiting.
    server().script(
        path,
        {Response().send("HTTP/1.0 " + std::to_string(status) + " X\r\n\r\nenough").hang(10)});
    HttpClient client;
    client.url = server().url(path);
    client.onDocData = [&] { client.complete(); };
    const Clock::time_point start = Clock::now();
    if (status == 200) {
      client.get();
      // Counts the six bytes of "enough": what had arrived before complete() remains part of the
      // result.
      EXPECT_EQ(client.receivedCount(), 6);
    } else {
      EXPECT_EQ(to_string(failureOf(client)), to_string(HttpErrorReason::BadStatus));
    }
    EXPECT_LT(secondsSince(start), 3.0);
  }
}

TEST(HttpClientDeathTest, TerminationEndsAWaitingRequest) {
  const std::string path = ScriptedServer::uniquePath("hang");
  server().script(path, {Response().hang(5)});
  const std::string url = server().url(path);
  // The statement runs in a child process, so the quit request cannot end the event loop of the
  // remaining tests. The child turns the reason into its exit code, 0 for Terminated and 1 for
  // anything else, and the empty pattern accepts whatever it prints.
  EXPECT_EXIT(
      {
        HttpClient client;
        client.url = url;
        tovu::platform::Timer timer(200ms, [] { tovu::platform::requestQuit(); });
        timer.setEnabled(true);
        std::exit(failureOf(client) == HttpErrorReason::Terminated ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
