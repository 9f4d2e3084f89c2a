// Timers of the POSIX backend: the event loop keeps the enabled ones and fires them from waits.

#include "platform/Timer.h"

#include "platform/posix/EventLoopPosix.h"

namespace tovu::platform::detail {

void startTimer(Timer::State& timer) {
  timer.due = Clock::now() + timer.interval;
  posix::addEnabledTimer(&timer);
}

void stopTimer(Timer::State& timer) { posix::removeEnabledTimer(&timer); }

}  // namespace tovu::platform::detail
