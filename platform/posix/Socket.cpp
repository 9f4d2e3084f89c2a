// BSD sockets, nonblocking from the start; the waits between the calls serve the event loop.

#include "platform/Socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/SystemError.h"
#include "platform/posix/UniqueFd.h"

namespace tovu::platform {
namespace {

struct AddressListDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

}  // namespace

namespace detail {

// A failed lookup throws NameLookup, except with `numericOnly`, where it gives an empty list, so a
// caller can test whether `host` is a literal address.
std::vector<ResolvedAddress> resolveName(const std::string& host, std::uint16_t port,
                                         bool numericOnly) {
  const addrinfo hints =
      tcpLookupHints<addrinfo>(AF_UNSPEC, SOCK_STREAM, IPPROTO_TCP, AI_NUMERICHOST, numericOnly);
  addrinfo* list = nullptr;
  const int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  // Takes the list before the status is checked, so every way out frees it; after a failure it is
  // still null and nothing is freed.
  const AddressList owner(list);
  if (status != 0) {
    if (numericOnly) return {};
    // EAI_SYSTEM only says that the cause is in errno; the other codes have their own text.
    const std::string reason = status == EAI_SYSTEM ? systemErrorText(errno) : gai_strerror(status);
    throw SocketError(SocketFailure::NameLookup, "name lookup of " + host + " failed: " + reason);
  }
  return copyAddresses(list, AF_INET);
}

}  // namespace detail

namespace {

// A connection in progress on `address`, or the reason it failed at once (errno).
posix::UniqueFd startConnect(const ResolvedAddress& address, int& failure) {
  posix::UniqueFd fd(
      ::socket(address.family, address.type | SOCK_NONBLOCK | SOCK_CLOEXEC, address.protocol));
  if (!fd.valid()) {
    failure = errno;
    return {};
  }
  int result;
  do {
    result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(address.bytes.data()),
                       static_cast<socklen_t>(address.length));
  } while (result != 0 && errno == EINTR);
  // A nonblocking connect normally stops at EINPROGRESS, which counts as success here;
  // finishConnect() reports the outcome later.
  if (result != 0 && errno != EINPROGRESS) {
    // Saved before the return destroys `fd`, since closing the socket may overwrite errno.
    failure = errno;
    return {};
  }
  return fd;
}

}  // namespace

void Socket::close() noexcept {
  // The handle is cleared as the temporary takes it over and closes it, so a second close() does
  // nothing.
  if (handle_ != kNoSocket) posix::UniqueFd(static_cast<int>(std::exchange(handle_, kNoSocket)));
}

Socket Socket::beginConnect(const ResolvedAddress& address) {
  int failure = 0;
  posix::UniqueFd fd = startConnect(address, failure);
  if (!fd.valid()) throw SocketError(SocketFailure::Connect, systemErrorText(failure));
  return Socket(fd.release());
}

// Call this once the socket has become writable: while the connect is still pending, SO_ERROR
// reads 0 just as it does after success.
void Socket::finishConnect() {
  int failure = 0;
  socklen_t length = sizeof failure;
  if (::getsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_ERROR, &failure, &length) != 0) {
    failure = errno;
  }
  if (failure != 0) {
    throw SocketError(SocketFailure::Connect, systemErrorText(failure));
  }
}

std::size_t Socket::send(std::span<const char> data) {
  for (;;) {
    // Without MSG_NOSIGNAL, sending to a connection the peer has closed would raise SIGPIPE, which
    // by default ends the process; now it fails with EPIPE and throws.
    const ssize_t sent = ::send(static_cast<int>(handle_), data.data(), data.size(), MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (errno == EINTR) continue;
    // A full send buffer gives 0. The count may also be less than `data` holds, so the caller must
    // send the rest again.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    throw SocketError(SocketFailure::Io, "send failed: " + systemErrorText(errno));
  }
}

std::optional<std::size_t> Socket::receive(std::span<char> buffer) {
  for (;;) {
    const ssize_t received = ::recv(static_cast<int>(handle_), buffer.data(), buffer.size(), 0);
    if (received >= 0) return static_cast<std::size_t>(received);
    if (errno == EINTR) continue;
    // Nothing has arrived yet, which must stay distinct from 0, the peer's orderly end of the
    // stream.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    throw SocketError(SocketFailure::Io, "receive failed: " + systemErrorText(errno));
  }
}

}  // namespace tovu::platform
