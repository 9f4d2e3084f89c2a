#pragma once
// A connection made in one call for a test, by the client's own ConnectAttempt, waiting on the
// socket alone (the client waits by its SocketWatch): the event loop is served meanwhile.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/Socket.h"

namespace tovu::test {

// Drives `attempt` until it connects or fails; nullopt when the application terminates or
// `shouldStop` (asked after every dispatched event) returns true. Throws as the attempt does.
template <class StopPredicate>
std::optional<platform::Socket> connectServingEvents(platform::ConnectAttempt& attempt,
                                                     StopPredicate shouldStop) {
  for (;;) {
    const platform::ConnectAttempt::Wait wait = attempt.wait();
    const platform::WaitResult result =
        platform::waitForSocket(wait.socket, wait.direction, wait.until);
    if (result == platform::WaitResult::Quit) return std::nullopt;
    if (result == platform::WaitResult::Interrupted && shouldStop()) return std::nullopt;
    if (auto socket =
            attempt.advance(result == platform::WaitResult::Ready, platform::Clock::now())) {
      return socket;
    }
  }
}

// `host` (a name or a dotted address) resolved and connected by `deadline`.
template <class StopPredicate>
std::optional<platform::Socket> openConnection(const std::string& host, std::uint16_t port,
                                               platform::Clock::time_point deadline,
                                               StopPredicate shouldStop) {
  platform::ConnectAttempt attempt(host, port, deadline);
  return connectServingEvents(attempt, shouldStop);
}

// The first of `addresses` that takes the connection, as ConnectAttempt tries them; `endpoint`
// names the peer in a failure's reason.
template <class StopPredicate>
std::optional<platform::Socket> openConnectionToAny(
    const std::vector<platform::ResolvedAddress>& addresses, const std::string& endpoint,
    platform::Clock::time_point deadline, StopPredicate shouldStop) {
  platform::ConnectAttempt attempt(addresses, endpoint, deadline);
  return connectServingEvents(attempt, shouldStop);
}

}  // namespace tovu::test
