#pragma once
// Substrings counted in code units: bytes of a std::string, and the native units of a path
// (UTF-16 units on Windows, so a separator test never looks at half a character).

#include <cstddef>
#include <string>

namespace tovu::system {

// The first `count` units of `text`; all of it when it is shorter; empty when `count` <= 0.
template <class Char>
std::basic_string<Char> LeftChars(const std::basic_string<Char>& text, long long count) {
  if (count <= 0) return {};
  return text.substr(0, static_cast<std::size_t>(count));
}

// The last `count` units of `text`; all of it when it is shorter; empty when `count` <= 0.
template <class Char>
std::basic_string<Char> RightChars(const std::basic_string<Char>& text, long long count) {
  if (count <= 0) return {};
  const auto length = static_cast<long long>(text.size());
  return count >= length ? text : text.substr(static_cast<std::size_t>(length - count));
}

}  // namespace tovu::system
