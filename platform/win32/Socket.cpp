// Winsock sockets, nonblocking from the start; the waits between the calls serve the event loop.

#include "platform/Socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/SystemError.h"
#include "platform/win32/EventLoopWin32.h"

namespace tovu::platform {
namespace {

struct AddressListDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

// Largest piece handed to one send or recv, whose lengths are int.
constexpr std::size_t kLargestPiece = INT_MAX;

SOCKET asSocket(NativeSocket handle) { return static_cast<SOCKET>(handle); }

// Not inherited by a program we start. Windows 7 before SP1 does not know the flag.
SOCKET newSocket(const ResolvedAddress& address) {
  SOCKET socket = ::WSASocketW(address.family, address.type, address.protocol, nullptr, 0,
                               WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET && ::WSAGetLastError() == WSAEINVAL) {
    socket = ::WSASocketW(address.family, address.type, address.protocol, nullptr, 0,
                          WSA_FLAG_OVERLAPPED);
  }
  return socket;
}

void closeKeepingError(SOCKET socket) {
  const int lastError = ::WSAGetLastError();
  ::closesocket(socket);
  ::WSASetLastError(lastError);
}

// A connection in progress on `address`, or INVALID_SOCKET and the reason it failed at once.
SOCKET startConnect(const ResolvedAddress& address, int& failure) {
  const SOCKET socket = newSocket(address);
  if (socket == INVALID_SOCKET) {
    failure = ::WSAGetLastError();
    return INVALID_SOCKET;
  }
  u_long nonblocking = 1;
  if (::ioctlsocket(socket, FIONBIO, &nonblocking) != 0 ||
      (::connect(socket, reinterpret_cast<const sockaddr*>(address.bytes.data()),
                 static_cast<int>(address.length)) != 0 &&
       ::WSAGetLastError() != WSAEWOULDBLOCK)) {
    failure = ::WSAGetLastError();
    closeKeepingError(socket);
    return INVALID_SOCKET;
  }
  return socket;
}

int pieceLength(std::size_t size) { return static_cast<int>(std::min(size, kLargestPiece)); }

}  // namespace

namespace detail {

std::vector<ResolvedAddress> resolveName(const std::string& host, std::uint16_t port,
                                         bool numericOnly) {
  win32::ensureWinsock();
  const addrinfo hints =
      tcpLookupHints<addrinfo>(AF_UNSPEC, SOCK_STREAM, IPPROTO_TCP, AI_NUMERICHOST, numericOnly);
  addrinfo* list = nullptr;
  const int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  const AddressList owner(list);
  if (status != 0) {
    if (numericOnly) return {};
    throw SocketError(SocketFailure::NameLookup,
                      "name lookup of " + host + " failed: " + systemErrorText(status));
  }
  return copyAddresses(list, AF_INET);
}

}  // namespace detail

void Socket::close() noexcept {
  if (handle_ != kNoSocket) closeKeepingError(asSocket(std::exchange(handle_, kNoSocket)));
}

Socket Socket::beginConnect(const ResolvedAddress& address) {
  win32::ensureWinsock();
  int failure = 0;
  const SOCKET socket = startConnect(address, failure);
  if (socket == INVALID_SOCKET) throw SocketError(SocketFailure::Connect, systemErrorText(failure));
  return Socket(static_cast<NativeSocket>(socket));
}

void Socket::finishConnect() {
  int failure = 0;
  int length = sizeof failure;
  if (::getsockopt(asSocket(handle_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&failure),
                   &length) != 0) {
    failure = ::WSAGetLastError();
  }
  if (failure != 0) {
    throw SocketError(SocketFailure::Connect, systemErrorText(failure));
  }
}

std::size_t Socket::send(std::span<const char> data) {
  const int sent = ::send(asSocket(handle_), data.data(), pieceLength(data.size()), 0);
  if (sent != SOCKET_ERROR) return static_cast<std::size_t>(sent);
  const int failure = ::WSAGetLastError();
  if (failure == WSAEWOULDBLOCK) return 0;
  throw SocketError(SocketFailure::Io, "send failed: " + systemErrorText(failure));
}

std::optional<std::size_t> Socket::receive(std::span<char> buffer) {
  const int received = ::recv(asSocket(handle_), buffer.data(), pieceLength(buffer.size()), 0);
  if (received != SOCKET_ERROR) return static_cast<std::size_t>(received);
  const int failure = ::WSAGetLastError();
  if (failure == WSAEWOULDBLOCK) return std::nullopt;
  throw SocketError(SocketFailure::Io, "receive failed: " + systemErrorText(failure));
}

namespace win32 {

namespace {

class Winsock {
 public:
  Winsock() {
    WSADATA data;
    failure_ = ::WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~Winsock() {
    if (failure_ == 0) ::WSACleanup();
  }
  Winsock(const Winsock&) = delete;
  Winsock& operator=(const Winsock&) = delete;
  int failure() const { return failure_; }

 private:
  int failure_;
};

}  // namespace

void ensureWinsock() {
  static const Winsock winsock;
  if (winsock.failure() != 0) throw SystemError("start Winsock", winsock.failure());
}

}  // namespace win32
}  // namespace tovu::platform
