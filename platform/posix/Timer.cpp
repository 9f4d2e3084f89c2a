// Timers of the POSIX backend: the event loop keeps the enabled ones and fires them from waits.

#include "platform/Timer.h"

#include "platform/posix/EventLoopPosix.h"

namespace tovu::platform {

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
  impl_->enabled = enabled;
  if (impl_->interval.count() <= 0) return;
  if (enabled) {
    impl_->due = Clock::now() + impl_->interval;
    posix::addEnabledTimer(impl_.get());
  } else {
    posix::removeEnabledTimer(impl_.get());
  }
}

bool Timer::enabled() const { return impl_->enabled; }

std::chrono::milliseconds Timer::interval() const { return impl_->interval; }

}  // namespace tovu::platform
