// The HTTP date parser on a server's Last-Modified text: it must never crash, and whatever it
// accepts must be a time it reads back the same when written as an IMF-fixdate.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/HttpDate.h"
#include "platform/FileTime.h"

namespace {

using namespace std::chrono;

// Years the clock may say: the RFC 850 two-digit year is read relative to the current one.
constexpr std::array<int, 3> kCurrentYears = {1970, 2025, 2099};
constexpr int kLastFourDigitYear = 9999;

void require(bool condition) {
  if (!condition) std::abort();
}

sys_seconds toSystemSeconds(tovu::platform::FileTime time) {
  const auto ticks = static_cast<std::int64_t>(time.value()) -
                     static_cast<std::int64_t>(tovu::platform::kUnixEpochInFileTime);
  return sys_seconds{
      seconds{ticks / static_cast<std::int64_t>(tovu::platform::kFileTimeTicksPerSecond)}};
}

// Written independently of the parser, with the standard library's calendar.
std::string imfFixdate(sys_seconds at) {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{at - day};
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kDays[weekday{day}.c_encoding()], static_cast<unsigned>(date.day()),
                kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const int currentYear : kCurrentYears) {
    const auto parsed = tovu::net::parseHttpDate(text, currentYear);
    if (!parsed) continue;
    require(parsed->value() % tovu::platform::kFileTimeTicksPerSecond == 0);
    const sys_seconds at = toSystemSeconds(*parsed);
    const year_month_day date{floor<days>(at)};
    require(date.year() >= year{1601});
    // A leap second of New Year's Eve 9999 rolls over into the year 10000.
    require(date.year() <= year{kLastFourDigitYear + 1});
    if (date.year() <= year{kLastFourDigitYear}) {
      const auto again = tovu::net::parseHttpDate(imfFixdate(at), currentYear);
      require(again && again->value() == parsed->value());
    }
  }
  return 0;
}
