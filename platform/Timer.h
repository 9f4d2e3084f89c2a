#pragma once
// A timer of the UI thread: its handler runs from within event-loop waits, never concurrently.
// Windows: a thread timer (SetTimer with a timer procedure); POSIX: kept by the event loop.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/EventLoop.h"

namespace tovu::platform {

class Timer {
 public:
  Timer(std::chrono::milliseconds interval, std::function<void()> onTimer);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Enabling starts a fresh period; disabling and re-enabling restarts it. The handler may
  // disable the timer, and may destroy it only after disabling it.
  void setEnabled(bool enabled);
  bool enabled() const;
  std::chrono::milliseconds interval() const;

  // What a timer holds; the backend fires `onTimer` from its waits.
  struct State {
    std::chrono::milliseconds interval{0};
    // Shared so that a handler keeps running when it disables and destroys its own timer.
    std::shared_ptr<const std::function<void()>> onTimer;
    bool enabled = false;
    // What the backend keeps while the timer runs: the next time it is due (POSIX, whose loop
    // keeps the timers) or the system timer's id (Windows).
    Clock::time_point due{};
    std::uintptr_t systemId = 0;
  };

 private:
  std::unique_ptr<State> state_;
};

namespace detail {
// The backend's part: the timer fires every interval from now on, until stopTimer. startTimer
// throws SystemError when the system refuses.
void startTimer(Timer::State& timer);
void stopTimer(Timer::State& timer);
}  // namespace detail

}  // namespace tovu::platform
