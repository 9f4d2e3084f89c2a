#pragma once
// A nonblocking TCP connection whose waits serve the event loop.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/EventLoop.h"

namespace tovu::platform {

// Why a connection could not be made or used.
enum class SocketFailure { NameLookup, Connect, Timeout, Io };

class SocketError : public std::runtime_error {
 public:
  SocketError(SocketFailure failure, const std::string& what)
      : std::runtime_error(what), failure_(failure) {}
  SocketFailure failure() const { return failure_; }

 private:
  SocketFailure failure_;
};

class Socket {
 public:
  Socket() = default;
  ~Socket();
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Resolves `host` (a name or a dotted address) and connects, serving the event loop while the
  // connection is pending. `shouldStop` is asked after every dispatched event; when it returns
  // true the attempt ends and nullopt is returned. Throws SocketError (NameLookup, Connect,
  // Timeout at `deadline`).
  template <class StopPredicate>
  static std::optional<Socket> connect(const std::string& host, std::uint16_t port,
                                       Clock::time_point deadline, StopPredicate shouldStop);

  // Starts a nonblocking connect; the caller waits for Write readiness, then calls finishConnect.
  static Socket beginConnect(const std::string& host, std::uint16_t port);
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

template <class StopPredicate>
std::optional<Socket> Socket::connect(const std::string& host, std::uint16_t port,
                                      Clock::time_point deadline, StopPredicate shouldStop) {
  Socket socket = beginConnect(host, port);
  for (;;) {
    switch (waitForSocket(socket.native(), SocketDirection::Write, deadline)) {
      case WaitResult::Ready:
        socket.finishConnect();
        return socket;
      case WaitResult::TimedOut:
        throw SocketError(SocketFailure::Timeout, "connect to " + host + " timed out");
      case WaitResult::Quit:
        return std::nullopt;
      case WaitResult::Interrupted:
        if (shouldStop()) return std::nullopt;
        break;
    }
  }
}

}  // namespace tovu::platform
