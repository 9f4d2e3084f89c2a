#pragma once
// http:// and https:// URLs as the client requests them, and relative references resolved against
// a base (RFC 3986).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovu::net {

inline constexpr std::uint16_t kHttpPort = 80;
inline constexpr std::uint16_t kHttpsPort = 443;

struct HttpUrl {
  std::string host;         // as written: a name or a dotted IPv4 address
  std::uint16_t port = 80;  // the scheme's default (80, 443) when the URL names none
  std::string target;       // path and query for the request line; "/" when the URL has no path
  bool tls = false;         // https://: the same request inside TLS

  // The Host header's value: the host, then ":port" when the port is not the scheme's default
  // (80 for http://, 443 for https://), as RFC 9110 7.2 lets a client leave it out.
  std::string hostHeader() const;
};

// An absolute http:// or https:// URL (scheme in any case). Rejected: other schemes, no host,
// user information, bracketed IPv6 literals, a port outside 1..65535, blanks or control bytes
// (they would corrupt the request line). The fragment is dropped.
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
