#pragma once
// The one UI thread's event queue. A wait serves the queue: timers fire, windows repaint, buttons
// work. Waits may nest (a request inside a timer handler inside a modal dialog). Windows: the
// message queue and WSAEventSelect (MsgWaitForMultipleObjectsEx); POSIX: poll().

#include <chrono>
#include <cstdint>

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

// Asks the application to terminate: waits in progress and later ones return Quit.
void requestQuit();
bool quitRequested();

namespace detail {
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
