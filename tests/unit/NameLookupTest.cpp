// Name lookup on its helper thread: a name resolves while the UI thread serves events, and a
// resolver that never answers cannot hold a request past its connect limit or a cancel. The
// stalled cases run only inside the private network namespace of
// tests/support/stalled-resolver.sh, whose name server is silent (TOVU_TEST_STALLED_HOST).

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include "net/HttpClient.h"
#include "platform/Path.h"
#include "platform/Timer.h"
#include "tests/support/RequestOutcome.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TempFolder.h"
#include "update/FormDownFileU.h"

namespace {

using namespace std::chrono_literals;
using tovu::net::HttpClient;
using tovu::net::HttpErrorReason;
using tovu::test::failureOf;
using tovu::test::Response;
using tovu::test::ScriptedServer;
using tovu::test::secondsSince;
using Clock = std::chrono::steady_clock;

// Generous bounds for "at once" and "at the limit": far below the 60 s the silent server makes
// an unbounded lookup take.
constexpr double kAtOnceS = 2.0;

std::optional<std::string> stalledHost() {
  const char* host = std::getenv("TOVU_TEST_STALLED_HOST");
  if (host == nullptr || *host == '\0') return std::nullopt;
  return std::string(host);
}

TEST(NameLookup, ANameResolvesOnTheHelperAndTheRequestGoesThrough) {
  ScriptedServer& server = ScriptedServer::instance();
  const std::string path = ScriptedServer::uniquePath("named");
  server.script(path, {Response::http(200, "by name")});
  HttpClient client;
  client.url = "http://localhost:" + std::to_string(server.port()) + path;
  std::string body;
  client.bodySink = [&](std::span<const char> piece) { body.append(piece.begin(), piece.end()); };
  client.get();
  EXPECT_EQ(body, "by name");
  EXPECT_EQ(server.requests(path).size(), 1u);
}

TEST(StalledLookup, TheConnectLimitEndsIt) {
  const auto host = stalledHost();
  if (!host) GTEST_SKIP() << "needs the silent name server of tests/support/stalled-resolver.sh";
  HttpClient client;
  client.url = "http://" + *host + "/tovu.exe";
  client.connectTimeout = 1s;
  const auto begun = Clock::now();
  EXPECT_EQ(failureOf(client), HttpErrorReason::ConnectTimeout);
  EXPECT_LT(secondsSince(begun), 1.0 + kAtOnceS);
}

TEST(StalledLookup, TimersFireAndAnAbortEndsItAtOnce) {
  const auto host = stalledHost();
  if (!host) GTEST_SKIP() << "needs the silent name server of tests/support/stalled-resolver.sh";
  HttpClient client;
  client.url = "http://" + *host + "/tovu.exe";
  int ticks = 0;
  tovu::platform::Timer tick(50ms, [&] { ++ticks; });
  tick.setEnabled(true);
  std::optional<Clock::time_point> abortedAt;
  tovu::platform::Timer abort(500ms, [&] {
    abortedAt = Clock::now();
    client.abort();
  });
  abort.setEnabled(true);
  EXPECT_EQ(failureOf(client), HttpErrorReason::Aborted);
  ASSERT_TRUE(abortedAt);
  EXPECT_LT(secondsSince(*abortedAt), kAtOnceS);
  EXPECT_GE(ticks, 5);  // the UI thread went on serving its events meanwhile
}

TEST(StalledLookup, TheDialogsCancelWorksDuringIt) {
  const auto host = stalledHost();
  if (!host) GTEST_SKIP() << "needs the silent name server of tests/support/stalled-resolver.sh";
#ifdef _WIN32
  GTEST_SKIP() << "the stalled resolver is a Linux network namespace";
#else
  tovu::test::TempFolder folder;
  std::optional<tovu::platform::Timer> cancel;
  // Ctrl-C is the console dialog's cancel button; pressed while the lookup stalls.
  cancel.emplace(700ms, [&cancel] {
    cancel->setEnabled(false);
    std::raise(SIGINT);
  });
  cancel->setEnabled(true);
  const auto begun = Clock::now();
  const int result =
      tovu::update::DownFile("http://" + *host + "/tovu.exe", folder.path("downtemp.tmp"));
  EXPECT_EQ(result, tovu::update::kDownCancelled);
  EXPECT_LT(secondsSince(begun), 0.7 + kAtOnceS);
#endif
}

}  // namespace
