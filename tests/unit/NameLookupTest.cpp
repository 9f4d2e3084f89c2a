// Name lookup on its helper thread and the connection to a name's addresses: a name resolves
// while the UI thread serves events, a resolver that never answers cannot hold a request past
// its connect limit or a cancel, and an address that refuses or stays silent gives way to the
// next. The StalledLookup and PrivateNetwork cases run only inside the network namespace of
// tests/support/private-network.sh (its silent name server and its hosts file).

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "net/HttpClient.h"
#include "platform/Path.h"
#include "platform/Socket.h"
#include "platform/Timer.h"
#include "tests/support/Connect.h"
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

std::optional<std::string> inPrivateNetwork(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> stalledHost() { return inPrivateNetwork("TOVU_TEST_STALLED_HOST"); }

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
  GTEST_SKIP() << "Ctrl-C is the console dialog's cancel; the window's is pressed end to end";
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
  const tovu::update::DownOutcome result =
      tovu::update::DownFile("http://" + *host + "/tovu.exe", folder.path("downtemp.tmp"));
  EXPECT_EQ(result, tovu::update::DownOutcome::Cancelled);
  EXPECT_LT(secondsSince(begun), 0.7 + kAtOnceS);
#endif
}

// The scripted server's address, `refusing` times over behind addresses where nothing listens.
std::vector<tovu::platform::ResolvedAddress> refusingThenServer(std::size_t refusing) {
  using tovu::platform::detail::resolveName;
  const auto closed = resolveName("127.0.0.1", ScriptedServer::closedPort(), true);
  const auto open = resolveName("127.0.0.1", ScriptedServer::instance().port(), true);
  std::vector<tovu::platform::ResolvedAddress> addresses;
  for (std::size_t i = 0; i < refusing; ++i) addresses.push_back(closed.at(0));
  addresses.push_back(open.at(0));
  return addresses;
}

TEST(Connect, AnAddressThatRefusesGivesWayToTheNext) {
  const auto deadline = Clock::now() + 5s;
  auto socket = tovu::test::openConnectionToAny(refusingThenServer(3), "server", deadline,
                                                [] { return false; });
  ASSERT_TRUE(socket);
  EXPECT_TRUE(socket->valid());
}

TEST(Connect, OnlyRefusingAddressesFailWithTheReasonAndTheirCount) {
  using tovu::platform::SocketFailure;
  auto addresses = refusingThenServer(300);
  addresses.pop_back();
  // The deadline is far: the failure must come from the refusals, which a slow machine (an
  // emulated one, busy) may take seconds to collect, never from the time running out.
  const auto begun = Clock::now();
  try {
    tovu::test::openConnectionToAny(addresses, "server:1", begun + 60s, [] { return false; });
    ADD_FAILURE() << "a connection was made";
  } catch (const tovu::platform::SocketError& e) {
    EXPECT_EQ(e.reason(), SocketFailure::Connect);
    EXPECT_NE(std::string(e.what()).find("connect to server:1 failed: "), std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("(300 addresses)"), std::string::npos) << e.what();
  }
  EXPECT_LT(secondsSince(begun), 60.0);
}

#ifndef _WIN32
// A listener at `address`:`port` whose queue is full, so that the system drops every further
// connection attempt unanswered: from outside, a silent host.
class SilentListener {
 public:
  SilentListener(const char* address, std::uint16_t port) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &where.sin_addr);
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(listener_, 0) != 0) {
      throw std::runtime_error("cannot listen on the silent address");
    }
    for (int& filler : fillers_) {
      filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&where), sizeof where);
    }
    ::usleep(100'000);  // the fillers' handshakes complete and fill the queue
  }
  ~SilentListener() {
    for (const int filler : fillers_) ::close(filler);
    ::close(listener_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

 private:
  int listener_ = -1;
  int fillers_[2] = {-1, -1};
};
#endif

// The URL of `path` on the scripted server's port, by `host`.
std::string byName(const std::string& host, const std::string& path) {
  return "http://" + host + ":" + std::to_string(ScriptedServer::instance().port()) + path;
}

TEST(PrivateNetwork, TheUpdateServerIsReachedPastAnAddressThatRefusesOrIsSilent) {
  if (!inPrivateNetwork("TOVU_TEST_HOSTS")) {
    GTEST_SKIP() << "needs the hosts file of tests/support/private-network.sh";
  }
#ifndef _WIN32
  ScriptedServer& server = ScriptedServer::instance();
  const SilentListener silent("127.0.0.8", server.port());
  for (const std::string host : {"refused-first.test", "silent-first.test"}) {
    SCOPED_TRACE(host);
    const std::string path = ScriptedServer::uniquePath(host);
    server.script(path, {Response::http(200, "reached")});
    HttpClient client;
    client.url = byName(host, path);
    client.connectTimeout = 2s;  // the silent address has half of it
    std::string body;
    client.bodySink = [&](std::span<const char> piece) { body.append(piece.begin(), piece.end()); };
    const auto begun = Clock::now();
    client.get();
    EXPECT_EQ(body, "reached");
    EXPECT_LT(secondsSince(begun), 2.0);
  }
#endif
}

TEST(PrivateNetwork, HundredsOfRefusingAddressesAreABoundedFailure) {
  if (!inPrivateNetwork("TOVU_TEST_HOSTS")) {
    GTEST_SKIP() << "needs the hosts file of tests/support/private-network.sh";
  }
  HttpClient client;
  client.url = byName("many-refusing.test", "/none");
  const auto begun = Clock::now();
  try {
    client.get();
    ADD_FAILURE() << "the request succeeded";
  } catch (const tovu::net::HttpError& e) {
    EXPECT_EQ(e.reason(), HttpErrorReason::Connect);
    EXPECT_NE(std::string(e.what()).find("(300 addresses)"), std::string::npos) << e.what();
  }
  EXPECT_LT(secondsSince(begun), 15.0);
}

}  // namespace
