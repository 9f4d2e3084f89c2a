#pragma once
// The limits of one exchange as deadlines, told the time (the shape of curl's
// Curl_timeleft(data, now)): the exchange sets the deadlines in force as its phases go, and asks
// which limit has passed at the time it gives and when the next one falls. Nothing here reads a
// clock, so unit rows step the time instead of sleeping.

#include <algorithm>
#include <array>
#include <optional>

#include "platform/EventLoop.h"
#include "platform/NamedError.h"

namespace tovu::net {

enum class Limit {
  Overall,    // the whole request, lookup, connect, relocations and body included
  Connect,    // lookup and connect
  Idle,       // no byte received (while sending: the request not sent)
  Header,     // the response header block not complete after the request was sent
  Handshake,  // https://: the TLS handshake not ended after the connection was made
};

constexpr auto nameTable(Limit) {
  using enum Limit;
  return std::to_array<platform::Named<Limit>>({
      {Overall, "Overall"},
      {Connect, "Connect"},
      {Idle, "Idle"},
      {Header, "Header"},
      {Handshake, "Handshake"},
  });
}
using platform::to_string;

struct Deadlines {
  static constexpr platform::Clock::time_point kNone = platform::Clock::time_point::max();

  // The limits in force; kNone: not in force now.
  platform::Clock::time_point overall = kNone;
  platform::Clock::time_point connect = kNone;
  platform::Clock::time_point idle = kNone;
  platform::Clock::time_point header = kNone;
  platform::Clock::time_point handshake = kNone;

  struct Passed {
    Limit limit;
    platform::Clock::time_point at;  // its deadline
  };

  // The limit whose deadline came first among those past at `now`, as a punctual look would have
  // named it, however late this look comes. On a tie: the overall limit, then the idle limit.
  std::optional<Passed> firstPassed(platform::Clock::time_point now) const {
    std::optional<Passed> first;
    for (const Passed candidate : {Passed{Limit::Overall, overall}, Passed{Limit::Connect, connect},
                                   Passed{Limit::Idle, idle}, Passed{Limit::Header, header},
                                   Passed{Limit::Handshake, handshake}}) {
      if (candidate.at <= now && (!first || candidate.at < first->at)) first = candidate;
    }
    return first;
  }

  // The earliest deadline in force; kNone when there is none.
  platform::Clock::time_point next() const {
    return std::min({overall, connect, idle, header, handshake});
  }

  // Only the overall limit: an event on the socket means the peer acted in time for the phase's
  // own limits (when, the wait cannot tell).
  Deadlines overallOnly() const { return Deadlines{.overall = overall}; }
};

}  // namespace tovu::net
