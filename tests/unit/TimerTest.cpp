// Timers fire from within event-loop waits, on the one UI thread.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/EventLoop.h"
#include "platform/Timer.h"

namespace tovu::platform {
namespace {

using namespace std::chrono_literals;

// Serves events until `deadline`, however often a wait ends early.
void serveUntil(Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    if (serveEvents(deadline) == WaitResult::Quit) return;
  }
}

TEST(Timer, TicksRepeatedlyWhileEventsAreServed) {
  int ticks = 0;
  Timer timer(100ms, [&] { ++ticks; });
  timer.setEnabled(true);
  serveUntil(Clock::now() + 1s);
  // About ten; loose bounds, since a busy machine may delay a tick.
  EXPECT_GE(ticks, 4);
  EXPECT_LE(ticks, 11);
}

TEST(Timer, AWaitEndsAsInterruptedOnceATimerWasDispatched) {
  int ticks = 0;
  Timer timer(50ms, [&] { ++ticks; });
  timer.setEnabled(true);
  EXPECT_EQ(serveEvents(Clock::now() + 5s), WaitResult::Interrupted);
  EXPECT_EQ(ticks, 1);
}

TEST(Timer, AWaitWithoutEventsEndsAtItsDeadline) {
  const auto start = Clock::now();
  EXPECT_EQ(serveEvents(start + 200ms), WaitResult::TimedOut);
  EXPECT_GE(Clock::now() - start, 200ms);
}

TEST(Timer, AHandlerThatDisablesItsTimerRunsOnce) {
  int ticks = 0;
  Timer timer(20ms, [&] {
    ++ticks;
    timer.setEnabled(false);
  });
  timer.setEnabled(true);
  serveUntil(Clock::now() + 300ms);
  EXPECT_EQ(ticks, 1);
  EXPECT_FALSE(timer.enabled());
}

TEST(Timer, AHandlerMayDisableAndDestroyItsOwnTimer) {
  int ticks = 0;
  std::unique_ptr<Timer> timer;
  timer = std::make_unique<Timer>(20ms, [&] {
    ++ticks;
    timer->setEnabled(false);
    timer.reset();
  });
  timer->setEnabled(true);
  serveUntil(Clock::now() + 200ms);
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(timer, nullptr);
}

TEST(Timer, OtherTimersFireWhileAHandlerWaits) {
  int innerTicks = 0;
  Timer inner(20ms, [&] { ++innerTicks; });
  int outerTicks = 0;
  Timer outer(20ms, [&] {
    outer.setEnabled(false);
    ++outerTicks;
    inner.setEnabled(true);
    serveUntil(Clock::now() + 300ms);  // a nested wait, as a request inside a handler makes
    inner.setEnabled(false);
  });
  outer.setEnabled(true);
  serveUntil(Clock::now() + 500ms);
  EXPECT_EQ(outerTicks, 1);
  EXPECT_GE(innerTicks, 3);
}

TEST(Timer, ADisabledTimerNeverFires) {
  int ticks = 0;
  Timer timer(20ms, [&] { ++ticks; });
  timer.setEnabled(true);
  timer.setEnabled(false);
  serveUntil(Clock::now() + 150ms);
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(timer.interval(), 20ms);
}

}  // namespace
}  // namespace tovu::platform
