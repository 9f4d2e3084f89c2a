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
std::map<UINT_PTR, Timer::State*>& runningTimers() {
  static std::map<UINT_PTR, Timer::State*> timers;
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

}  // namespace

namespace detail {

void startTimer(Timer::State& timer) {
  const UINT_PTR id = ::SetTimer(nullptr, 0, systemInterval(timer.interval), onTimerMessage);
  if (id == 0) throw SystemError("start a timer", static_cast<int>(::GetLastError()));
  timer.systemId = id;
  runningTimers()[id] = &timer;
}

void stopTimer(Timer::State& timer) {
  ::KillTimer(nullptr, timer.systemId);
  runningTimers().erase(timer.systemId);
  timer.systemId = 0;
}

}  // namespace detail

}  // namespace tovu::platform
