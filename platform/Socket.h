#pragma once
// A nonblocking TCP connection whose waits serve the event loop (Winsock or BSD sockets;
// getaddrinfo on a helper thread).

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/NamedError.h"

namespace tovu::platform {

// Why a connection could not be made or used.
enum class SocketFailure { NameLookup, Connect, Timeout, Io };

constexpr auto nameTable(SocketFailure) {
  using enum SocketFailure;
  return std::to_array<Named<SocketFailure>>({
      {NameLookup, "NameLookup"},
      {Connect, "Connect"},
      {Timeout, "Timeout"},
      {Io, "Io"},
  });
}

// Its text says what failed in the system's words; the HTTP client names the reason.
using SocketError = DetailError<SocketFailure>;

// One address of a name as the system resolved it: a socket address of `length` bytes.
struct ResolvedAddress {
  int family = 0;
  int type = 0;
  int protocol = 0;
  bool ipv4 = false;
  std::array<unsigned char, 128> bytes{};  // as large as a sockaddr_storage
  std::size_t length = 0;
};

// A name lookup on a helper thread, so that the UI thread goes on serving events and a limit or
// a cancel can end the wait. A numeric address is resolved at once, without a thread. A lookup
// given up is left behind: the helper ends on its own and frees what it holds; nothing waits
// for it.
class NameLookup {
 public:
  static NameLookup start(const std::string& host, std::uint16_t port);

  bool done() const;
  // Once done: the addresses, IPv4 ones first (a dotted address or a server that listens on
  // IPv4 only is the common case). Throws SocketError(NameLookup) with the system's reason.
  std::vector<ResolvedAddress> addresses() const;

  // What the lookup and its helper share.
  struct State;

 private:
  explicit NameLookup(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

namespace detail {
// The backend's blocking lookup (getaddrinfo). With `numericOnly`, a name is not looked up: it
// gives no addresses. Otherwise throws SocketError(NameLookup) with the system's reason.
std::vector<ResolvedAddress> resolveName(const std::string& host, std::uint16_t port,
                                         bool numericOnly);

// The hints of a lookup of TCP addresses of any family (either backend's addrinfo and its
// constants); with `numericOnly`, of a numeric address alone.
template <class AddressInfo>
AddressInfo tcpLookupHints(int anyFamily, int stream, int tcp, int numericFlag, bool numericOnly) {
  AddressInfo hints{};
  hints.ai_family = anyFamily;
  hints.ai_socktype = stream;
  hints.ai_protocol = tcp;
  if (numericOnly) hints.ai_flags = numericFlag;
  return hints;
}

// The entries of a getaddrinfo list (either backend's addrinfo) as ResolvedAddress values;
// `ipv4Family` is the backend's AF_INET.
template <class AddressInfo>
std::vector<ResolvedAddress> copyAddresses(const AddressInfo* list, int ipv4Family) {
  std::vector<ResolvedAddress> addresses;
  for (const AddressInfo* a = list; a; a = a->ai_next) {
    ResolvedAddress address;
    if (static_cast<std::size_t>(a->ai_addrlen) > address.bytes.size()) continue;
    address.family = a->ai_family;
    address.type = a->ai_socktype;
    address.protocol = a->ai_protocol;
    address.ipv4 = a->ai_family == ipv4Family;
    address.length = static_cast<std::size_t>(a->ai_addrlen);
    const auto* bytes = reinterpret_cast<const unsigned char*>(a->ai_addr);
    std::copy(bytes, bytes + address.length, address.bytes.begin());
    addresses.push_back(address);
  }
  return addresses;
}
}  // namespace detail

class Socket {
 public:
  Socket() = default;
  ~Socket();
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Starts a nonblocking connect to `address`; the caller waits for Write readiness, then
  // calls finishConnect. Throws SocketError(Connect) when the system refuses at once.
  static Socket beginConnect(const ResolvedAddress& address);
  // Throws SocketError(Connect) when the pending connection failed.
  void finishConnect();

  // Bytes sent, 0 when the send buffer is full. Throws SocketError(Io).
  std::size_t send(std::span<const char> data);
  // Bytes received; 0 means the peer closed; nullopt means nothing is available yet.
  // Throws SocketError(Io) on a reset.
  std::optional<std::size_t> receive(std::span<char> buffer);

  NativeSocket native() const { return handle_; }
  bool valid() const { return handle_ != kNoSocket; }
  void close() noexcept;

 private:
  explicit Socket(NativeSocket handle) : handle_(handle) {}
  NativeSocket handle_ = kNoSocket;
};

// How often a wait for a pending name lookup looks whether it has ended: after a millisecond at
// first, since a name the hosts file or a cache answers is there by then and every request waits
// for its lookup before its first byte; then twice as long each time, up to the longest.
inline constexpr std::chrono::milliseconds kNameLookupFirstPoll{1};
inline constexpr std::chrono::milliseconds kNameLookupPoll{10};

// A connection being made, driven by its caller's waits, so that several can be made in the same
// waits: the name lookup, then the addresses in their order. An address that refuses, resets or
// stays silent for its share of the time left (the time left divided among the addresses not yet
// tried) gives way to the next; all count against the deadline.
class ConnectAttempt {
 public:
  // Resolves `host` (a name or a dotted address), then connects. Throws as advance does.
  ConnectAttempt(const std::string& host, std::uint16_t port, Clock::time_point deadline);
  // Connects to `addresses`; `endpoint` names the peer in a failure's reason.
  ConnectAttempt(std::vector<ResolvedAddress> addresses, std::string endpoint,
                 Clock::time_point deadline);

  // What to wait for next: the socket's readiness in the direction, or (kNoSocket) the time.
  struct Wait {
    NativeSocket socket = kNoSocket;
    SocketDirection direction = SocketDirection::Write;
    Clock::time_point until{};
  };
  const Wait& wait() const { return wait_; }

  // Takes the end of a wait for wait(), at `now`: `ready` when the socket became ready, else
  // its time passed or an event came first. The connected socket, or nullopt: wait again.
  // Throws SocketError (NameLookup, Connect, Timeout at the deadline).
  std::optional<Socket> advance(bool ready, Clock::time_point now);

 private:
  void takeAddresses(Clock::time_point now);
  void waitForLookup(Clock::time_point now);
  void tryNextAddress(Clock::time_point now);
  [[noreturn]] void fail() const;

  std::string host_;
  std::string endpoint_;
  Clock::time_point deadline_;
  std::optional<NameLookup> lookup_;
  std::chrono::milliseconds lookupPoll_ = kNameLookupFirstPoll;  // until the next look
  std::vector<ResolvedAddress> addresses_;
  std::size_t next_ = 0;  // the address tried after the pending one
  Socket pending_;
  std::string lastFailure_ = "no address";
  bool lastTimedOut_ = false;
  Wait wait_;
};

}  // namespace tovu::platform
