#pragma once
// The one UI thread's event queue. A wait serves the queue: timers fire, windows repaint, buttons
// work. Waits may nest (a request inside a timer handler inside a modal dialog). Windows: the
// message queue and WSAEventSelect (MsgWaitForMultipleObjectsEx); POSIX: poll().

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tovu::platform {

using Clock = std::chrono::steady_clock;

enum class SocketDirection { Read, Write };

enum class WaitResult {
  Ready,        // the socket is ready in the asked direction
  Interrupted,  // an event was dispatched: the caller re-checks its own state and waits again
  TimedOut,     // the deadline passed
  Quit,         // the application is asked to terminate
};

// Native socket handle as an integer (SOCKET on Windows, fd on POSIX).
using NativeSocket = std::intptr_t;
inline constexpr NativeSocket kNoSocket = -1;

// Serves the event queue until `socket` is ready for `direction`, an event was dispatched, the
// deadline passed, or termination was requested. With kNoSocket only events and the deadline end
// the wait.
WaitResult waitForSocket(NativeSocket socket, SocketDirection direction,
                         Clock::time_point deadline);

// Serves events until the deadline or until an event was dispatched.
WaitResult serveEvents(Clock::time_point deadline);

// A socket the loop watches for a request that runs beside others: once armed, any wait of the
// loop runs the handler, once, when the socket is ready in the direction or when the deadline has
// passed (`ready` false), and the watch is then disarmed. With kNoSocket only the deadline counts.
// The handler runs from within a wait, as a timer's does; it may arm the watch again or disarm
// it, and must not destroy the watch it runs for.
class SocketWatch {
 public:
  using Handler = std::function<void(bool ready)>;

  explicit SocketWatch(Handler onEvent);
  ~SocketWatch();
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;

  void arm(NativeSocket socket, SocketDirection direction, Clock::time_point deadline);
  void disarm();
  bool armed() const;

  // What the loop sees of an armed watch.
  struct State {
    NativeSocket socket = kNoSocket;
    SocketDirection direction = SocketDirection::Read;
    Clock::time_point deadline{};
    std::uint64_t arming = 0;  // tells one arming from the next, 0 while disarmed
    Handler onEvent;
  };

 private:
  std::unique_ptr<State> state_;
};

// Asks the application to terminate: waits in progress and later ones return Quit.
void requestQuit();
bool quitRequested();

namespace detail {
// The armed watches, in the order they were armed.
const std::vector<SocketWatch::State*>& armedWatches();
// The earliest deadline of the armed watches; max() when none is armed.
Clock::time_point earliestWatchDeadline();
// Runs the handler of one armed watch whose deadline has passed; true when one ran.
bool fireOverdueWatch(Clock::time_point now);
// Runs the handler of each of these armings that is still armed, as ready: a handler run before
// it may have disarmed or destroyed it.
void fireReadyWatches(const std::vector<std::uint64_t>& armings);
// What a backend's wait sleeps at most: the time until `until`, rounded up so that the wait never
// wakes just before it, and at most a minute (a wait then looks again).
inline std::chrono::milliseconds sleepLength(Clock::time_point now, Clock::time_point until) {
  constexpr std::chrono::milliseconds kLongest{60'000};
  if (until <= now) return std::chrono::milliseconds{0};
  const auto remaining = until - now;
  if (remaining >= kLongest) return kLongest;
  return std::chrono::ceil<std::chrono::milliseconds>(remaining);
}
}  // namespace detail

}  // namespace tovu::platform
