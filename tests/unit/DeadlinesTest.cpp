// The exchange's deadlines told the time: which limit has passed at a given time and when the
// next one falls, with the time stepped, never slept.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "net/Deadlines.h"

namespace {

using tovu::net::Deadlines;
using tovu::net::Limit;
using tovu::platform::Clock;
using namespace std::chrono_literals;

constexpr std::optional<std::chrono::milliseconds> kNotInForce = std::nullopt;

// Each row sets the deadlines in force (milliseconds after a start at 0), then looks at the given
// times in order; each look's answer is the limit that has passed, with its deadline, or none.
TEST(Deadlines, NameTheLimitPassedFirstAtTheTimeTheyAreTold) {
  struct Look {
    std::chrono::milliseconds at;
    std::optional<Limit> passed;
    std::chrono::milliseconds deadline{};  // of the limit passed
  };
  struct Row {
    const char* name;
    std::optional<std::chrono::milliseconds> overall, connect, idle, header;
    std::vector<Look> looks;
    std::optional<std::chrono::milliseconds> handshake = kNotInForce;  // https:// only
  };
  auto none = [](std::chrono::milliseconds at) { return Look{at, std::nullopt}; };
  auto past = [](std::chrono::milliseconds at, Limit limit, std::chrono::milliseconds deadline) {
    return Look{at, limit, deadline};
  };
  const std::vector<Row> rows = {
      {"nothing in force never passes",
       kNotInForce,
       kNotInForce,
       kNotInForce,
       kNotInForce,
       {none(0ms), none(24h)}},
      {"a deadline passes at its time, not before",
       kNotInForce,
       kNotInForce,
       500ms,
       kNotInForce,
       {none(499ms), past(500ms, Limit::Idle, 500ms), past(900ms, Limit::Idle, 500ms)}},
      {"connecting: the connect limit before the overall one",
       30000ms,
       15000ms,
       kNotInForce,
       kNotInForce,
       {none(14999ms), past(15000ms, Limit::Connect, 15000ms)}},
      {"connecting: an overall limit shorter than the connect one",
       700ms,
       15000ms,
       kNotInForce,
       kNotInForce,
       {past(700ms, Limit::Overall, 700ms)}},
      {"a late look past the idle and the overall deadline names the idle one, earlier",
       1000ms,
       kNotInForce,
       200ms,
       1000ms,
       {past(1200ms, Limit::Idle, 200ms)}},
      {"a late look past the overall deadline before the idle one names the overall one",
       300ms,
       kNotInForce,
       1000ms,
       1000ms,
       {past(1200ms, Limit::Overall, 300ms)}},
      {"the header limit before the idle one",
       kNotInForce,
       kNotInForce,
       1000ms,
       300ms,
       {none(299ms), past(300ms, Limit::Header, 300ms), past(1200ms, Limit::Header, 300ms)}},
      {"a tie of idle and header names the idle limit",
       kNotInForce,
       kNotInForce,
       400ms,
       400ms,
       {past(400ms, Limit::Idle, 400ms)}},
      {"a tie with the overall limit names the overall one",
       400ms,
       kNotInForce,
       400ms,
       400ms,
       {past(400ms, Limit::Overall, 400ms)}},
      {"handshaking: the handshake limit before the overall one",
       45000ms,
       kNotInForce,
       kNotInForce,
       kNotInForce,
       {none(9999ms), past(10000ms, Limit::Handshake, 10000ms)},
       10000ms},
      {"handshaking: an overall limit shorter than the handshake one",
       700ms,
       kNotInForce,
       kNotInForce,
       kNotInForce,
       {none(699ms), past(700ms, Limit::Overall, 700ms)},
       10000ms},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Clock::time_point start{};
    auto at = [&](std::optional<std::chrono::milliseconds> offset) {
      return offset ? start + *offset : Deadlines::kNone;
    };
    const Deadlines deadlines{at(row.overall), at(row.connect), at(row.idle), at(row.header),
                              at(row.handshake)};
    for (const Look& look : row.looks) {
      SCOPED_TRACE(look.at.count());
      const std::optional<Deadlines::Passed> passed = deadlines.firstPassed(start + look.at);
      ASSERT_EQ(passed.has_value(), look.passed.has_value());
      if (!passed) continue;
      EXPECT_EQ(to_string(passed->limit), to_string(*look.passed));
      EXPECT_EQ((passed->at - start).count(), Clock::duration(look.deadline).count());
    }
  }
}

// The wait's end: the earliest deadline in force; after an event on the socket only the overall
// limit counts, since the peer acted in time for the phase's own.
TEST(Deadlines, TheNextDeadlineAndTheOverallLimitAlone) {
  const Clock::time_point start{};
  const Deadlines receiving{start + 5000ms, Deadlines::kNone, start + 800ms, start + 300ms};
  EXPECT_EQ(receiving.next(), start + 300ms);
  EXPECT_EQ(Deadlines{}.next(), Deadlines::kNone);

  const Deadlines afterAnEvent = receiving.overallOnly();
  EXPECT_EQ(afterAnEvent.next(), start + 5000ms);
  EXPECT_FALSE(afterAnEvent.firstPassed(start + 4999ms).has_value());
  const auto passed = afterAnEvent.firstPassed(start + 6000ms);
  ASSERT_TRUE(passed.has_value());
  EXPECT_EQ(to_string(passed->limit), to_string(Limit::Overall));
}

}  // namespace
