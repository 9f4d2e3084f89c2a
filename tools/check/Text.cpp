/*
 * Turns times, sizes, key ids and untrusted text into the short strings the report lines show, and
 * finds a header line by name. The functions keep no state. The size and span texts use a larger
 * unit only when the value divides by it exactly, so no limit is shown rounded.
 */
#include "tools/check/Text.h"

#include <chrono>
#include <cstdio>

#include "net/Ascii.h"

namespace tovu::check {
namespace {

constexpr std::size_t kMaxQuotedChars = 200;

using net::ascii::toLower;

bool sameNameAnyCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (toLower(a[i]) != toLower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string instantText(platform::FileTime time) {
  const std::int64_t seconds = platform::unixSecondsOf(time);
  return std::to_string(seconds) + " = " + utcText(seconds);
}

std::string durationText(platform::Clock::duration duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", std::chrono::duration<double>(duration).count());
  return text;
}

std::string secondsSince(platform::Clock::time_point begun) {
  return durationText(platform::Clock::now() - begun);
}

std::string sizeText(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = 1024 * kKiB;
  constexpr std::uint64_t kGiB = 1024 * kMiB;
  // Zero divides by every unit, so without the test for it 0 would read "0 GiB". 1572864 is no
  // whole number of MiB and gives "1536 KiB"; 1500 gives "1500 bytes".
  if (bytes != 0 && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes != 0 && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::string spanText(std::int64_t seconds) {
  const auto counted = [seconds](std::int64_t unit, const char* one, const char* many) {
    const std::int64_t count = seconds / unit;
    return count == 1 ? std::string(one) : std::to_string(count) + " " + many;
  };
  constexpr std::int64_t kHour = 60 * 60;
  constexpr std::int64_t kDay = 24 * kHour;
  // Days are tried before hours: 86400 gives "a day", while 90000 is no whole day and gives "25
  // hours".
  if (seconds != 0 && seconds % kDay == 0) return counted(kDay, "a day", "days");
  if (seconds != 0 && seconds % kHour == 0) return counted(kHour, "an hour", "hours");
  return std::to_string(seconds) + " s";
}

std::string keyIdText(std::span<const unsigned char, update::kKeyIdBytes> id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  // The last byte is the most significant, so it is printed first.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    text += kHex[*it >> 4];
    text += kHex[*it & 0xf];
  }
  // Leading zeros go, but an id of zeros keeps one digit: find_first_not_of then returns npos and
  // min picks the last position. Bytes 34 12 00 ... give "1234".
  return text.substr(std::min(text.find_first_not_of('0'), text.size() - 1));
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text.substr(0, kMaxQuotedChars)) {
    // Unsigned, so that UTF-8 bytes from 0x80 up don't compare as negative and get escaped as
    // control bytes.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  if (text.size() > kMaxQuotedChars) out += "...";
  return out + "\"";
}

std::optional<std::string> headerLineNamed(const std::vector<std::string>& lines,
                                           std::string_view name) {
  // Index 0 holds the status line; an empty list skips the loop.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && sameNameAnyCase(line.substr(0, colon), name)) {
      return lines[i];
    }
  }
  return std::nullopt;
}

}  // namespace tovu::check
