#pragma once
// The one UI thread's event queue. A wait serves the queue: timers fire, windows repaint, buttons
// work. Waits may nest (a request inside a timer handler inside a modal dialog).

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

}  // namespace tovu::platform
