#include "platform/Utf16.h"

#include <cstddef>
#include <cstdint>

namespace tovu::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The range the second byte of a sequence must lie in; it excludes overlong forms, surrogates
// and values above U+10FFFF (RFC 3629, section 4).
struct SecondByteRange {
  unsigned char low, high;
};

SecondByteRange secondByteRange(unsigned char lead) {
  switch (lead) {
    case 0xE0:
      return {0xA0, 0xBF};
    case 0xED:
      return {0x80, 0x9F};
    case 0xF0:
      return {0x90, 0xBF};
    case 0xF4:
      return {0x80, 0x8F};
    default:
      return {0x80, 0xBF};
  }
}

// Bytes that follow `lead` in a valid sequence; -1 for a byte that cannot begin one.
int trailingBytes(unsigned char lead) {
  if (lead < 0x80) return 0;
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return -1;
}

// Decodes the code point at `pos` and advances past it. A broken sequence yields U+FFFD and
// is skipped up to the first byte that does not fit it, so the next character survives.
char32_t decodeOne(std::string_view utf8, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(utf8[pos++]);
  const int trailing = trailingBytes(lead);
  if (trailing == 0) return lead;
  if (trailing < 0) return kReplacement;
  char32_t value = lead & (0x3F >> trailing);
  for (int i = 0; i < trailing; ++i) {
    if (pos >= utf8.size()) return kReplacement;
    const auto byte = static_cast<unsigned char>(utf8[pos]);
    const SecondByteRange range = i == 0 ? secondByteRange(lead) : SecondByteRange{0x80, 0xBF};
    if (byte < range.low || byte > range.high) return kReplacement;
    value = (value << 6) | (byte & 0x3F);
    ++pos;
  }
  return value;
}

void appendUtf16(std::u16string& out, char32_t value) {
  if (value < 0x10000) {
    out += static_cast<char16_t>(value);
  } else {
    value -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (value >> 10));
    out += static_cast<char16_t>(0xDC00 + (value & 0x3FF));
  }
}

void appendUtf8(std::string& out, char32_t value) {
  if (value < 0x80) {
    out += static_cast<char>(value);
  } else if (value < 0x800) {
    out += static_cast<char>(0xC0 | (value >> 6));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    out += static_cast<char>(0xE0 | (value >> 12));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (value >> 18));
    out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  }
}

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::u16string utf16FromUtf8(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) appendUtf16(out, decodeOne(utf8, pos));
  return out;
}

std::string utf8FromUtf16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size() * 3);
  for (std::size_t pos = 0; pos < utf16.size(); ++pos) {
    const char16_t unit = utf16[pos];
    if (isHighSurrogate(unit) && pos + 1 < utf16.size() && isLowSurrogate(utf16[pos + 1])) {
      const char32_t value =
          0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{utf16[pos + 1]} - 0xDC00);
      appendUtf8(out, value);
      ++pos;
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      appendUtf8(out, kReplacement);
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace tovu::platform
