// What both backends share: name lookup's helper thread and the state it hands over, and the
// socket's ownership (the backends close it).

#include "platform/Socket.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace tovu::platform {

struct NameLookup::State {
  mutable std::mutex mutex;
  bool done = false;
  std::vector<ResolvedAddress> addresses;
  std::string failure;  // the reason when the lookup failed

  void finish(std::vector<ResolvedAddress> found, std::string reason) {
    const std::lock_guard lock(mutex);
    addresses = std::move(found);
    failure = std::move(reason);
    done = true;
  }
};

NameLookup NameLookup::start(const std::string& host, std::uint16_t port) {
  auto state = std::make_shared<State>();
  if (auto numeric = detail::resolveName(host, port, true); !numeric.empty()) {
    state->finish(std::move(numeric), {});
    return NameLookup(state);
  }
  // The helper holds its own share of the state, so it may outlive a caller that gave up.
  auto lookUp = [state, host, port] {
    try {
      auto found = detail::resolveName(host, port, false);
      if (found.empty()) {
        state->finish({}, "name lookup of " + host + " gave no address");
      } else {
        state->finish(std::move(found), {});
      }
    } catch (const SocketError& e) {
      state->finish({}, e.what());
    } catch (const std::exception& e) {
      state->finish({}, "name lookup of " + host + " failed: " + e.what());
    }
  };
  try {
    std::thread(std::move(lookUp)).detach();
  } catch (const std::system_error& e) {
    throw SocketError(SocketFailure::NameLookup,
                      "name lookup of " + host + " could not start: " + e.what());
  }
  return NameLookup(state);
}

Socket::~Socket() { close(); }

Socket::Socket(Socket&& other) noexcept : handle_(std::exchange(other.handle_, kNoSocket)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNoSocket);
  }
  return *this;
}

bool NameLookup::done() const {
  const std::lock_guard lock(state_->mutex);
  return state_->done;
}

std::vector<ResolvedAddress> NameLookup::addresses() const {
  const std::lock_guard lock(state_->mutex);
  if (!state_->failure.empty()) throw SocketError(SocketFailure::NameLookup, state_->failure);
  std::vector<ResolvedAddress> ordered;
  for (const bool ipv4 : {true, false}) {
    for (const ResolvedAddress& address : state_->addresses) {
      if (address.ipv4 == ipv4) ordered.push_back(address);
    }
  }
  return ordered;
}

ConnectAttempt::ConnectAttempt(const std::string& host, std::uint16_t port,
                               Clock::time_point deadline)
    : host_(host),
      endpoint_(host + ":" + std::to_string(port)),
      deadline_(deadline),
      lookup_(NameLookup::start(host, port)) {
  const Clock::time_point now = Clock::now();
  if (lookup_->done()) {
    takeAddresses(now);
  } else {
    waitForLookup(now);
  }
}

ConnectAttempt::ConnectAttempt(std::vector<ResolvedAddress> addresses, std::string endpoint,
                               Clock::time_point deadline)
    : endpoint_(std::move(endpoint)), deadline_(deadline), addresses_(std::move(addresses)) {
  tryNextAddress(Clock::now());
}

std::optional<Socket> ConnectAttempt::advance(bool ready, Clock::time_point now) {
  if (lookup_) {
    if (lookup_->done()) {
      takeAddresses(now);
    } else if (now >= deadline_) {
      throw SocketError(SocketFailure::Timeout, "name lookup of " + host_ + " timed out");
    } else {
      waitForLookup(now);
    }
    return std::nullopt;
  }
  if (ready) {
    try {
      pending_.finishConnect();
      return std::move(pending_);
    } catch (const SocketError& e) {
      lastTimedOut_ = false;
      lastFailure_ = e.what();
    }
  } else if (now < wait_.until) {
    return std::nullopt;  // an event came first: the address's time goes on
  } else {
    lastTimedOut_ = true;
    lastFailure_ = "no answer";
  }
  pending_.close();
  tryNextAddress(now);
  return std::nullopt;
}

void ConnectAttempt::waitForLookup(Clock::time_point now) {
  wait_ = {kNoSocket, SocketDirection::Write, std::min(deadline_, now + lookupPoll_)};
  lookupPoll_ = std::min(lookupPoll_ * 2, kNameLookupPoll);
}

void ConnectAttempt::takeAddresses(Clock::time_point now) {
  addresses_ = lookup_->addresses();
  lookup_.reset();
  tryNextAddress(now);
}

void ConnectAttempt::tryNextAddress(Clock::time_point now) {
  for (; next_ < addresses_.size(); ++next_) {
    if (now >= deadline_) break;
    const Clock::time_point until = now + (deadline_ - now) / (addresses_.size() - next_);
    try {
      pending_ = Socket::beginConnect(addresses_[next_]);
      wait_ = {pending_.native(), SocketDirection::Write, until};
      ++next_;
      return;
    } catch (const SocketError& e) {
      lastTimedOut_ = false;
      lastFailure_ = e.what();
    }
    now = Clock::now();
  }
  fail();
}

void ConnectAttempt::fail() const {
  const std::string tried = " (" + std::to_string(addresses_.size()) +
                            (addresses_.size() == 1 ? " address)" : " addresses)");
  if (lastTimedOut_ || (Clock::now() >= deadline_ && !addresses_.empty())) {
    throw SocketError(SocketFailure::Timeout, "connect to " + endpoint_ + " timed out" + tried);
  }
  throw SocketError(SocketFailure::Connect,
                    "connect to " + endpoint_ + " failed: " + lastFailure_ + tried);
}

}  // namespace tovu::platform
