#pragma once
// The network layer's limits, in one place. Without them a request of the HEAD or the download
// would wait without end on a server that stalls. A request's overall limit is its caller's
// (HttpClient::overallTimeout): a download takes as long as its bytes need, a small answer's
// fetch does not.

#include <array>
#include <chrono>
#include <cstddef>

#include "platform/LimitTable.h"

namespace tovu::net {

// Time from the start of a connection attempt until it must be established.
inline constexpr std::chrono::milliseconds kConnectTimeout{15'000};
// Time from the connection made until the TLS handshake of an https:// request has ended, the
// server's certificate judged: a server that stalls in the handshake, or trickles it, cannot hold
// a request. A handshake takes a few round trips; over a slow link well under a second.
inline constexpr std::chrono::milliseconds kTlsHandshakeTimeout{10'000};
// Time without a single received byte (header or body) after which a request ends.
inline constexpr std::chrono::milliseconds kIdleTimeout{30'000};
// Time from sending the request until the response header block must have ended, so a server
// trickling its header one byte at a time cannot hold a request forever.
inline constexpr std::chrono::milliseconds kHeaderTimeout{30'000};
// Bytes of one response header block, line ends included.
inline constexpr std::size_t kMaxHeaderBlockBytes = 64 * 1024;
// Relocations followed in a row within one request; a further one is not followed.
inline constexpr int kMaxRedirects = 5;
// Bytes asked of the socket per receive, and so the largest piece written to a file at once:
// large enough that a fast transfer needs few calls and wake-ups (64 KiB cost a third more CPU
// per gigabyte over loopback), small enough to keep memory flat.
inline constexpr std::size_t kReceiveBufferBytes = 256 * 1024;

inline constexpr std::array<platform::Limit, 7> kLimits = {{
    {"net::kConnectTimeout", kConnectTimeout.count(), "ms",
     "name lookup and connect, all addresses of a name together"},
    {"net::kTlsHandshakeTimeout", kTlsHandshakeTimeout.count(), "ms",
     "https://: from connected until the TLS handshake has ended (a stalled or trickled one)"},
    {"net::kIdleTimeout", kIdleTimeout.count(), "ms", "without a single received byte"},
    {"net::kHeaderTimeout", kHeaderTimeout.count(), "ms",
     "from the request sent until its response header block has ended (a trickled header)"},
    {"net::kMaxHeaderBlockBytes", kMaxHeaderBlockBytes, "bytes",
     "one response header block, line ends included (a header bomb)"},
    {"net::kMaxRedirects", kMaxRedirects, "count",
     "relocations followed in a row; https:// to http:// refused"},
    {"net::kReceiveBufferBytes", kReceiveBufferBytes, "bytes",
     "asked of the socket per receive: few wake-ups, flat memory"},
}};

}  // namespace tovu::net
