#pragma once
// http:// URLs as the client requests them, and relative references resolved against a base
// (RFC 3986).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovu::net {

struct HttpUrl {
  std::string host;         // as written: a name or a dotted IPv4 address
  std::uint16_t port = 80;  // 80 when the URL names none
  std::string target;       // path and query for the request line; "/" when the URL has no path

  // The Host header's value: the host, then ":port" when the port is not 80.
  std::string hostHeader() const;
};

// An absolute http:// URL (scheme in any case). Rejected: other schemes, no host, user
// information, bracketed IPv6 literals, a port outside 1..65535, blanks or control bytes (they
// would corrupt the request line). The fragment is dropped.
std::optional<HttpUrl> parseHttpUrl(std::string_view text);

// `reference` with every byte that RFC 3986 allows nowhere in a URI reference (above 0x7F, a
// blank, a control byte, and " < > \ ^ ` { | }) written as %HH: a relocation's raw bytes
// become the request line's encoded ones, as a browser sends them. What is allowed, "%" too,
// stays as it is, so an encoded reference is unchanged.
std::string percentEncodeDisallowed(std::string_view reference);

// RFC 3986 section 5.2: `reference` (absolute or relative) resolved against the absolute URI
// `base`, dot segments removed. The result may have any scheme; the caller decides.
std::string resolveReference(std::string_view base, std::string_view reference);

}  // namespace tovu::net
