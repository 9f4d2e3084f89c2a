// The URL parser and the Location resolver on a server's Location text: they must never crash,
// and a URL accepted for a request must be one that cannot corrupt the request line or the Host
// header.
//
// Input: a base URL, a line feed, then the reference. Without a line feed the whole input is the
// reference, resolved against a fixed base as the client's own URL would be.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/Url.h"

namespace {

constexpr std::string_view kDefaultBase = "http://update.example.com:8080/swi/tovu/tovu.exe?v=1";

void require(bool condition) {
  if (!condition) std::abort();
}

bool isBlankOrControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7F;
}

void checkRequestable(std::string_view text) {
  const auto url = tovu::net::parseHttpUrl(text);
  if (!url) return;
  require(!url->host.empty());
  require(url->host.find_first_of(":/?#@[]") == std::string::npos);
  require(url->port != 0);
  require(url->target.starts_with('/'));
  require(url->target.find('#') == std::string::npos);
  require(std::none_of(url->host.begin(), url->host.end(), isBlankOrControl));
  require(std::none_of(url->target.begin(), url->target.end(), isBlankOrControl));
  const std::string host = url->hostHeader();
  require(std::none_of(host.begin(), host.end(), isBlankOrControl));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t lineFeed = input.find('\n');
  const std::string_view base =
      lineFeed == std::string_view::npos ? kDefaultBase : input.substr(0, lineFeed);
  const std::string_view reference =
      lineFeed == std::string_view::npos ? input : input.substr(lineFeed + 1);
  checkRequestable(base);
  checkRequestable(reference);
  checkRequestable(tovu::net::resolveReference(base, reference));
  // Against a base without dot segments, as every URL the client follows is once resolved, a
  // resolved http URL is final: resolving it again changes nothing.
  const std::string normalBase = tovu::net::resolveReference(base, base);
  const std::string resolved = tovu::net::resolveReference(normalBase, reference);
  if (tovu::net::parseHttpUrl(normalBase) && tovu::net::parseHttpUrl(resolved)) {
    require(tovu::net::resolveReference(normalBase, resolved) == resolved);
  }
  return 0;
}
