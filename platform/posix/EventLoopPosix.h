#pragma once
// What the POSIX backend's modules share about the event loop: the timers it keeps, the signals
// it turns into events, and the hooks through which the console form takes part in it.

#include <chrono>
#include <functional>
#include <memory>

#include "platform/EventLoop.h"
#include "platform/Timer.h"

namespace tovu::platform::posix {

// Enabled timers are kept by the loop; a wait fires the one that is due first.
void addEnabledTimer(Timer::State* timer);
void removeEnabledTimer(Timer::State* timer);

// Installs the SIGINT and SIGTERM handlers (the first call; later ones do nothing). SIGTERM asks
// the application to terminate; SIGINT goes to the innermost interrupt handler (the shown console
// form) or, when there is none, also asks to terminate. Both are handled from within the next wait,
// never in the signal handler.
void installSignalHandlers();

// While an InterruptScope exists, Ctrl-C runs its handler from within a wait.
class InterruptScope {
 public:
  explicit InterruptScope(std::function<void()> onInterrupt);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  std::function<void()> onInterrupt_;
};

// Makes the current or next wait return Interrupted, as a posted message does.
void wakeWaits();

}  // namespace tovu::platform::posix
