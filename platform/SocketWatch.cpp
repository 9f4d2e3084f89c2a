// What both backends share of the socket watches: the armed ones, and which of them is due.

#include <algorithm>
#include <utility>

#include "platform/EventLoop.h"

namespace tovu::platform {
namespace {

std::vector<SocketWatch::State*> gArmedWatches;
std::uint64_t gLastArming = 0;

void fire(SocketWatch::State* watch, bool ready) {
  std::erase(gArmedWatches, watch);
  watch->arming = 0;
  watch->onEvent(ready);
}

}  // namespace

SocketWatch::SocketWatch(Handler onEvent) : state_(std::make_unique<State>()) {
  state_->onEvent = std::move(onEvent);
}

SocketWatch::~SocketWatch() { disarm(); }

void SocketWatch::arm(NativeSocket socket, SocketDirection direction, Clock::time_point deadline) {
  if (!armed()) gArmedWatches.push_back(state_.get());
  state_->socket = socket;
  state_->direction = direction;
  state_->deadline = deadline;
  state_->arming = ++gLastArming;
}

void SocketWatch::disarm() {
  if (!armed()) return;
  std::erase(gArmedWatches, state_.get());
  state_->arming = 0;
}

bool SocketWatch::armed() const { return state_->arming != 0; }

namespace detail {

const std::vector<SocketWatch::State*>& armedWatches() { return gArmedWatches; }

Clock::time_point earliestWatchDeadline() {
  Clock::time_point earliest = Clock::time_point::max();
  for (const SocketWatch::State* watch : gArmedWatches)
    earliest = std::min(earliest, watch->deadline);
  return earliest;
}

bool fireOverdueWatch(Clock::time_point now) {
  const auto overdue = std::find_if(gArmedWatches.begin(), gArmedWatches.end(),
                                    [now](const auto* watch) { return watch->deadline <= now; });
  if (overdue == gArmedWatches.end()) return false;
  fire(*overdue, false);
  return true;
}

void fireReadyWatches(const std::vector<std::uint64_t>& armings) {
  for (const std::uint64_t arming : armings) {
    const auto watch = std::find_if(gArmedWatches.begin(), gArmedWatches.end(),
                                    [arming](const auto* w) { return w->arming == arming; });
    if (watch != gArmedWatches.end()) fire(*watch, true);
  }
}

}  // namespace detail
}  // namespace tovu::platform
