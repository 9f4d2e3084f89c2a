// What both backends share: name lookup's helper thread and the state it hands over, and the
// socket's ownership (the backends close it).

#include "platform/Socket.h"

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

}  // namespace tovu::platform
