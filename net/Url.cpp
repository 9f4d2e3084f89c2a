#include "net/Url.h"

#include <algorithm>
#include <charconv>

#include "net/Ascii.h"

namespace tovu::net {
namespace {

// The five components of RFC 3986 appendix B; an absent component differs from an empty one.
struct UriParts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

using ascii::isAlpha;
using ascii::isDigit;

bool isScheme(std::string_view s) {
  if (s.empty() || !isAlpha(s.front())) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
  });
}

UriParts split(std::string_view text) {
  UriParts parts;
  if (auto hash = text.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  if (auto question = text.find('?'); question != std::string_view::npos) {
    parts.query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  if (auto colon = text.find(':'); colon != std::string_view::npos) {
    std::string_view candidate = text.substr(0, colon);
    if (candidate.find('/') == std::string_view::npos && isScheme(candidate)) {
      parts.scheme = std::string(candidate);
      text = text.substr(colon + 1);
    }
  }
  if (text.starts_with("//")) {
    text = text.substr(2);
    auto slash = text.find('/');
    parts.authority = std::string(text.substr(0, slash));
    text = slash == std::string_view::npos ? std::string_view{} : text.substr(slash);
  }
  parts.path = std::string(text);
  return parts;
}

// Section 5.3.
std::string recompose(const UriParts& parts) {
  std::string out;
  if (parts.scheme) out += *parts.scheme + ":";
  if (parts.authority) out += "//" + *parts.authority;
  out += parts.path;
  if (parts.query) out += "?" + *parts.query;
  if (parts.fragment) out += "#" + *parts.fragment;
  return out;
}

void removeLastSegment(std::string& output) {
  auto slash = output.rfind('/');
  output.erase(slash == std::string::npos ? 0 : slash);
}

// Section 5.2.4.
std::string removeDotSegments(std::string_view input) {
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../")) {
      input.remove_prefix(3);
      removeLastSegment(output);
    } else if (input == "/..") {
      input = "/";
      removeLastSegment(output);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      auto end = input.find('/', input.front() == '/' ? 1 : 0);
      if (end == std::string_view::npos) end = input.size();
      output += input.substr(0, end);
      input.remove_prefix(end);
    }
  }
  return output;
}

// Section 5.2.3.
std::string merge(const UriParts& base, const std::string& referencePath) {
  if (base.authority && base.path.empty()) return "/" + referencePath;
  auto slash = base.path.rfind('/');
  if (slash == std::string::npos) return referencePath;
  return base.path.substr(0, slash + 1) + referencePath;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

bool hasBlankOrControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
}

std::optional<std::uint16_t> parsePort(std::string_view digits, std::uint16_t schemeDefault) {
  if (digits.empty()) return schemeDefault;  // "host:" names no port (RFC 3986 section 3.2.3)
  if (!std::all_of(digits.begin(), digits.end(), isDigit)) return std::nullopt;
  unsigned value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Section 2: unreserved, reserved (gen-delims and sub-delims), and "%" of pct-encoded.
bool allowedInUri(unsigned char byte) {
  if (isAlpha(static_cast<char>(byte)) || isDigit(static_cast<char>(byte))) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(static_cast<char>(byte)) !=
         std::string_view::npos;
}

}  // namespace

std::string percentEncodeDisallowed(std::string_view reference) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(reference.size());
  for (const char c : reference) {
    const auto byte = static_cast<unsigned char>(c);
    if (allowedInUri(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::string HttpUrl::hostHeader() const {
  return port == (tls ? kHttpsPort : kHttpPort) ? host : host + ":" + std::to_string(port);
}

std::optional<HttpUrl> parseHttpUrl(std::string_view text) {
  if (hasBlankOrControl(text)) return std::nullopt;
  UriParts parts = split(text);
  if (!parts.scheme) return std::nullopt;
  const bool tls = equalsIgnoringCase(*parts.scheme, "https");
  if (!tls && !equalsIgnoringCase(*parts.scheme, "http")) return std::nullopt;
  if (!parts.authority) return std::nullopt;
  std::string_view authority = *parts.authority;
  if (authority.find_first_of("@[]") != std::string_view::npos) return std::nullopt;

  HttpUrl url;
  url.tls = tls;
  url.port = tls ? kHttpsPort : kHttpPort;
  auto colon = authority.find(':');
  url.host = std::string(authority.substr(0, colon));
  if (url.host.empty()) return std::nullopt;
  if (colon != std::string_view::npos) {
    auto port = parsePort(authority.substr(colon + 1), url.port);
    if (!port) return std::nullopt;
    url.port = *port;
  }
  url.target = parts.path.empty() ? "/" : parts.path;
  if (parts.query) url.target += "?" + *parts.query;
  return url;
}

std::string resolveReference(std::string_view base, std::string_view reference) {
  const UriParts b = split(base);
  const UriParts r = split(reference);
  UriParts t;
  if (r.scheme) {
    t.scheme = r.scheme;
    t.authority = r.authority;
    t.path = removeDotSegments(r.path);
    t.query = r.query;
  } else {
    if (r.authority) {
      t.authority = r.authority;
      t.path = removeDotSegments(r.path);
      t.query = r.query;
    } else {
      if (r.path.empty()) {
        t.path = b.path;
        t.query = r.query ? r.query : b.query;
      } else {
        t.path = removeDotSegments(r.path.front() == '/' ? r.path : merge(b, r.path));
        t.query = r.query;
      }
      t.authority = b.authority;
    }
    t.scheme = b.scheme;
  }
  t.fragment = r.fragment;
  return recompose(t);
}

}  // namespace tovu::net
