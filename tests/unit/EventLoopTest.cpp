// Socket waits of the event loop, on a real connection to the scripted server: readiness is
// reported for as long as it lasts (Windows signals a socket's events only once), events
// interrupt a wait, and a handler's failure reaches the wait that dispatched it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/CpuTime.h"
#include "platform/EventLoop.h"
#include "platform/Socket.h"
#include "platform/Timer.h"
#include "tests/support/Connect.h"
#include "tests/support/ScriptedServer.h"

namespace tovu::platform {
namespace {

using namespace std::chrono_literals;
using test::Response;
using test::ScriptedServer;

constexpr const char* kResultNames[] = {"Ready", "Interrupted", "TimedOut", "Quit"};
const char* nameOf(WaitResult result) { return kResultNames[static_cast<int>(result)]; }

// A connection on which the server says `reply` after `delaySeconds`, then stays silent. Each
// connection has a path of its own: the server takes a path's script when the request arrives,
// which on a loaded machine can be after the next connection's script replaced a shared one.
Socket connectTo(double delaySeconds, const std::string& reply) {
  ScriptedServer& server = ScriptedServer::instance();
  static int connections = 0;
  const std::string path = ScriptedServer::uniquePath("socket-" + std::to_string(++connections));
  server.script(path, {Response().sleep(delaySeconds).send(reply).hang(30)});
  std::optional<Socket> socket = tovu::test::openConnection(
      "127.0.0.1", server.port(), Clock::now() + 10s, [] { return false; });
  if (!socket) throw std::runtime_error("quit during connect");
  const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
  if (socket->send(request) != request.size()) throw std::runtime_error("request not sent");
  return std::move(*socket);
}

// Waits until the result is not Interrupted (a stray event ends a wait early).
WaitResult waitFor(const Socket& socket, SocketDirection direction,
                   std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  WaitResult result;
  do {
    result = waitForSocket(socket.native(), direction, deadline);
  } while (result == WaitResult::Interrupted);
  return result;
}

TEST(EventLoop, ASocketStaysReadyUntilItIsServedAndSilenceTimesOut) {
  Socket socket = connectTo(0.3, "x");
  const auto start = Clock::now();
  struct Step {
    const char* what;
    SocketDirection direction;
    WaitResult expected;
  };
  const Step beforeReceiving[] = {
      {"writable", SocketDirection::Write, WaitResult::Ready},
      {"writable again", SocketDirection::Write, WaitResult::Ready},
      {"the byte arrives", SocketDirection::Read, WaitResult::Ready},
      {"the byte is still there", SocketDirection::Read, WaitResult::Ready},
  };
  for (const Step& step : beforeReceiving) {
    EXPECT_STREQ(nameOf(waitFor(socket, step.direction, 5s)), nameOf(step.expected)) << step.what;
  }
  EXPECT_GE(Clock::now() - start, 200ms) << "readable before the server sent";

  char byte = 0;
  EXPECT_EQ(socket.receive({&byte, 1}), std::optional<std::size_t>(1));
  EXPECT_EQ(byte, 'x');
  EXPECT_STREQ(nameOf(waitFor(socket, SocketDirection::Read, 300ms)), "TimedOut");
}

TEST(EventLoop, ATimerInterruptsASocketWaitAndTheWaitCanGoOn) {
  Socket socket = connectTo(0.6, "x");
  int ticks = 0;
  Timer timer(50ms, [&] {
    ++ticks;
    timer.setEnabled(false);
  });
  timer.setEnabled(true);
  EXPECT_STREQ(nameOf(waitForSocket(socket.native(), SocketDirection::Read, Clock::now() + 5s)),
               "Interrupted");
  EXPECT_EQ(ticks, 1);
  EXPECT_STREQ(nameOf(waitFor(socket, SocketDirection::Read, 5s)), "Ready");
}

TEST(EventLoop, AHandlersFailurePassesOutOfTheWaitThatDispatchedItOnce) {
  Timer timer(20ms, [&] {
    timer.setEnabled(false);
    throw std::runtime_error("from the handler");
  });
  timer.setEnabled(true);
  try {
    serveEvents(Clock::now() + 5s);
    FAIL() << "the wait ended without the handler's failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "from the handler");
  }
  EXPECT_STREQ(nameOf(serveEvents(Clock::now() + 50ms)), "TimedOut");
}

// Two watched sockets are served by the same waits, whoever waits (here a wait for no socket),
// each handler once per arming; a watch whose socket stays silent fires at its deadline, and a
// disarmed one never.
TEST(EventLoop, WatchedSocketsAreServedSideBySideInAnyWait) {
  Socket early = connectTo(0.2, "e");
  Socket late = connectTo(0.6, "l");
  Socket silent = connectTo(30, "s");
  std::string fired;
  std::optional<Clock::duration> silentAfter;
  const auto start = Clock::now();
  SocketWatch earlyWatch([&](bool ready) { fired += ready ? "E" : "e"; });
  SocketWatch lateWatch([&](bool ready) { fired += ready ? "L" : "l"; });
  SocketWatch silentWatch([&](bool ready) {
    fired += ready ? "S" : "s";
    silentAfter = Clock::now() - start;
  });
  SocketWatch disarmedWatch([&](bool) { fired += "D"; });
  earlyWatch.arm(early.native(), SocketDirection::Read, start + 20s);
  lateWatch.arm(late.native(), SocketDirection::Read, start + 20s);
  silentWatch.arm(silent.native(), SocketDirection::Read, start + 2s);
  disarmedWatch.arm(kNoSocket, SocketDirection::Read, start + 100ms);
  disarmedWatch.disarm();
  while (fired.size() < 3 && Clock::now() - start < 20s) serveEvents(start + 20s);
  // Each watch is served once, as its socket answers or its deadline passes, while the others
  // stay armed. When the answers come is the scripted server's (after 0.2 s and 0.6 s, on a
  // loaded machine now and then seconds late), so only the silent one's moment is the loop's own.
  std::string kinds = fired;
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, "ELs") << fired;
  EXPECT_FALSE(earlyWatch.armed());
  ASSERT_TRUE(silentAfter.has_value());
  EXPECT_GE(*silentAfter, 1900ms);
  EXPECT_LT(*silentAfter, 5s);
  EXPECT_STREQ(nameOf(serveEvents(Clock::now() + 100ms)), "TimedOut") << "fired once only";
}

// A wait on a connection that stays silent sleeps, whether the socket is waited for or watched
// (how a request waits beside another). Windows signals FD_WRITE anew at each WSAEventSelect while
// a socket can send, so a wait for reading that asked for it woke at once, over and over, until
// its deadline.
TEST(EventLoop, AWaitOnASilentConnectionSleeps) {
  Socket silent = connectTo(30, "s");
  const double before = threadCpuSeconds();
  EXPECT_STREQ(nameOf(waitFor(silent, SocketDirection::Read, 2s)), "TimedOut");
  bool fired = false;
  SocketWatch watch([&](bool) { fired = true; });
  watch.arm(silent.native(), SocketDirection::Read, Clock::now() + 2s);
  while (!fired) serveEvents(Clock::now() + 5s);
  // A loop that does not sleep burned 0.3-0.7 s per 2 s of waiting under Wine on a busy machine
  // (more in the Wine server), so 0.6-1.4 s here; one that sleeps costs a fixed few calls, which
  // took up to 0.11 s in the emulated 32-bit guest on a loaded host.
  EXPECT_LT(threadCpuSeconds() - before, 0.3) << "the waits did not sleep";
}

}  // namespace
}  // namespace tovu::platform
