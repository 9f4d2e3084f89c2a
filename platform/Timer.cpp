// What both backends share of a timer: its state and when it asks the backend to run or stop.

#include "platform/Timer.h"

#include <utility>

namespace tovu::platform {

// A zero interval never fires: such a timer is disabled in all but name.
Timer::Timer(std::chrono::milliseconds interval, std::function<void()> onTimer)
    : state_(std::make_unique<State>()) {
  state_->interval = interval;
  state_->onTimer = std::make_shared<const std::function<void()>>(std::move(onTimer));
}

Timer::~Timer() { setEnabled(false); }

// Enabling a timer that is already enabled changes nothing; its period goes on.
void Timer::setEnabled(bool enabled) {
  if (enabled == state_->enabled) return;
  if (state_->interval.count() > 0) {
    if (enabled) {
      detail::startTimer(*state_);
    } else {
      detail::stopTimer(*state_);
    }
  }
  state_->enabled = enabled;
}

bool Timer::enabled() const { return state_->enabled; }

std::chrono::milliseconds Timer::interval() const { return state_->interval; }

}  // namespace tovu::platform
