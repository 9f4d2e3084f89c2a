// Timers of the Windows backend: thread timers with a timer procedure, so that they fire in
// every message loop of the thread, also inside a message box or a dialog's own loop.

#include "platform/Timer.h"

#include <map>

#include "platform/SystemError.h"
#include "platform/win32/EventLoopWin32.h"

namespace tovu::platform {
namespace {

// The running timers by thread-timer id. A WM_TIMER already queued when its timer was killed
// finds no entry and is ignored.
std::map<UINT_PTR, Timer::Impl*>& runningTimers() {
  static std::map<UINT_PTR, Timer::Impl*> timers;
  return timers;
}

// The next period starts when the message is generated, so a slow handler causes no burst.
void CALLBACK onTimerMessage(HWND, UINT, UINT_PTR id, DWORD) {
  const auto found = runningTimers().find(id);
  if (found == runningTimers().end()) return;
  const auto onTimer = found->second->onTimer;  // the handler may disable and destroy its timer
  if (onTimer && *onTimer) win32::runHandler(*onTimer);
}

UINT systemInterval(std::chrono::milliseconds interval) {
  return interval.count() >= USER_TIMER_MAXIMUM ? USER_TIMER_MAXIMUM
                                                : static_cast<UINT>(interval.count());
}

void start(Timer::Impl& timer) {
  const UINT_PTR id = ::SetTimer(nullptr, 0, systemInterval(timer.interval), onTimerMessage);
  if (id == 0) throw SystemError("start a timer", static_cast<int>(::GetLastError()));
  timer.id = id;
  runningTimers()[id] = &timer;
}

void stop(Timer::Impl& timer) {
  ::KillTimer(nullptr, timer.id);
  runningTimers().erase(timer.id);
  timer.id = 0;
}

}  // namespace

// A zero interval never fires: such a timer is disabled in all but name.
Timer::Timer(std::chrono::milliseconds interval, std::function<void()> onTimer)
    : impl_(std::make_unique<Impl>()) {
  impl_->interval = interval;
  impl_->onTimer = std::make_shared<const std::function<void()>>(std::move(onTimer));
}

Timer::~Timer() { setEnabled(false); }

// Enabling a timer that is already enabled changes nothing; its period goes on.
void Timer::setEnabled(bool enabled) {
  if (enabled == impl_->enabled) return;
  if (impl_->interval.count() > 0) {
    if (enabled) {
      start(*impl_);
    } else {
      stop(*impl_);
    }
  }
  impl_->enabled = enabled;
}

bool Timer::enabled() const { return impl_->enabled; }

std::chrono::milliseconds Timer::interval() const { return impl_->interval; }

}  // namespace tovu::platform
