#pragma once
// The web layer's limits, in one place: what a page fetch (the probe), the HEAD and the signature
// fetch may cost whatever the server sends.

#include <array>
#include <chrono>
#include <cstddef>

#include "net/Limits.h"
#include "platform/LimitTable.h"

namespace tovu::web {

// Bytes of the body as received; a longer page fails the fetch.
inline constexpr std::size_t kMaxRawBodyBytes = 16 * 1024 * 1024;
// Bytes of a gzip body once decoded; more fails the fetch, so a decompression bomb cannot
// exhaust memory.
inline constexpr std::size_t kMaxDecodedBytes = 16 * 1024 * 1024;
// Seconds a fetch may take in all, lookup, connect, header and body, whatever the server sends:
// a page trickling in just under the idle limit must not keep the launcher waiting. It is the
// fetch's overall limit on its HTTP client.
inline constexpr std::chrono::seconds kMaxFetchTime{30};

// Seconds the HEAD may take in all, lookup to header, its relocations included: each hop alone
// keeps within the connect, handshake and header limits, but six hops just under them held a
// launch minutes without a window. One hop's worst case, its whole connect limit, over https://
// its whole handshake limit, and then its whole header limit (15 + 10 + 30 s), so a single slow
// request still ends on its own limit, with its own reason; a chain is held to what one request
// may take. A HEAD that needs longer gives no server time: the old program starts.
inline constexpr std::chrono::seconds kMaxHeadTime =
    std::chrono::duration_cast<std::chrono::seconds>(
        net::kConnectTimeout + net::kTlsHandshakeTimeout + net::kHeaderTimeout);
static_assert(kMaxHeadTime ==
                  net::kConnectTimeout + net::kTlsHandshakeTimeout + net::kHeaderTimeout,
              "the HEAD's limit is one hop's limits to the second");

// Largest signature file accepted, in bytes. minisign writes about 300 bytes with its default
// trusted comment and signs trusted comments of up to about 4 KB.
inline constexpr std::size_t kMaxSignatureFileBytes = 8 * 1024;
// The whole signature fetch, name lookup and connect included, ends within this: its answer is
// small, and a server trickling it must not hold the launch.
inline constexpr std::chrono::seconds kSignatureFetchLimit{30};

inline constexpr std::array<platform::Limit, 6> kLimits = {{
    {"web::kMaxRawBodyBytes", kMaxRawBodyBytes, "bytes", "a probe page as received"},
    {"web::kMaxDecodedBytes", kMaxDecodedBytes, "bytes",
     "a gzip probe page once decoded (a decompression bomb)"},
    {"web::kMaxFetchTime", kMaxFetchTime.count(), "s",
     "a probe fetch in all, lookup to last byte (a page trickling in under the idle limit)"},
    {"web::kMaxHeadTime", kMaxHeadTime.count(), "s",
     "the HEAD in all, relocations included: one hop's connect, handshake and header limits "
     "(hops each just under them)"},
    {"web::kMaxSignatureFileBytes", kMaxSignatureFileBytes, "bytes",
     "a signature file (minisign writes about 300)"},
    {"web::kSignatureFetchLimit", kSignatureFetchLimit.count(), "s",
     "the signature fetch in all, lookup to last byte"},
}};

// The web layer's limits and those of the layers below it.
inline constexpr auto kAllLimits = platform::joinLimits(net::kLimits, kLimits);

}  // namespace tovu::web
