#include "net/HttpDate.h"

#include <array>
#include <chrono>
#include <cstdint>

#include "platform/WallClock.h"

namespace tovu::net {
namespace {

constexpr std::array<std::string_view, 7> kShortDays = {"Mon", "Tue", "Wed", "Thu",
                                                        "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int kFirstFileTimeYear = 1601;

struct DateFields {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Consumes the text from the front; any mismatch leaves it failed for good.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : rest_(text) {}

  bool literal(std::string_view expected) {
    if (!ok_ || !rest_.starts_with(expected)) return ok_ = false;
    rest_.remove_prefix(expected.size());
    return true;
  }

  // Exactly `width` decimal digits.
  int digits(std::size_t width) {
    int value = 0;
    if (!ok_ || rest_.size() < width) return fail();
    for (std::size_t i = 0; i < width; ++i) {
      char c = rest_[i];
      if (c < '0' || c > '9') return fail();
      value = value * 10 + (c - '0');
    }
    rest_.remove_prefix(width);
    return value;
  }

  // asctime's day: a blank then one digit, or two digits.
  int paddedDay() {
    if (ok_ && rest_.starts_with(' ')) {
      rest_.remove_prefix(1);
      return digits(1);
    }
    return digits(2);
  }

  // The zone: "GMT", or "UTC", which some servers write for the same.
  void zone() {
    if (ok_ && rest_.starts_with(" UTC")) {
      rest_.remove_prefix(4);
      return;
    }
    literal(" GMT");
  }

  // Index of the name in `names` that the text begins with.
  template <std::size_t N>
  int name(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; ok_ && i < N; ++i) {
      if (rest_.starts_with(names[i])) {
        rest_.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    return fail();
  }

  void timeOfDay(DateFields& f) {
    f.hour = digits(2);
    literal(":");
    f.minute = digits(2);
    literal(":");
    f.second = digits(2);
  }

  bool finished() const { return ok_ && rest_.empty(); }

 private:
  int fail() {
    ok_ = false;
    return 0;
  }
  std::string_view rest_;
  bool ok_ = true;
};

std::optional<DateFields> parseImfFixdate(std::string_view text) {
  Scanner s(text);
  DateFields f;
  s.name(kShortDays);
  s.literal(", ");
  f.day = s.digits(2);
  s.literal(" ");
  f.month = s.name(kMonths) + 1;
  s.literal(" ");
  f.year = s.digits(4);
  s.literal(" ");
  s.timeOfDay(f);
  s.zone();
  return s.finished() ? std::optional(f) : std::nullopt;
}

int yearFromTwoDigits(int twoDigits, int currentYear) {
  int year = currentYear / 100 * 100 + twoDigits;
  if (year > currentYear + 50) year -= 100;
  if (year <= currentYear - 50) year += 100;
  return year;
}

std::optional<DateFields> parseRfc850(std::string_view text, int currentYear) {
  Scanner s(text);
  DateFields f;
  s.name(kLongDays);
  s.literal(", ");
  f.day = s.digits(2);
  s.literal("-");
  f.month = s.name(kMonths) + 1;
  s.literal("-");
  f.year = yearFromTwoDigits(s.digits(2), currentYear);
  s.literal(" ");
  s.timeOfDay(f);
  s.zone();
  return s.finished() ? std::optional(f) : std::nullopt;
}

std::optional<DateFields> parseAsctime(std::string_view text) {
  Scanner s(text);
  DateFields f;
  s.name(kShortDays);
  s.literal(" ");
  f.month = s.name(kMonths) + 1;
  s.literal(" ");
  f.day = s.paddedDay();
  s.literal(" ");
  s.timeOfDay(f);
  s.literal(" ");
  f.year = s.digits(4);
  return s.finished() ? std::optional(f) : std::nullopt;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

bool inRange(const DateFields& f) {
  return f.year >= kFirstFileTimeYear && f.month >= 1 && f.month <= 12 && f.day >= 1 &&
         f.day <= daysInMonth(f.year, f.month) && f.hour <= 23 && f.minute <= 59 && f.second <= 60;
}

// Days from 1970-01-01 to the given civil date of the proleptic Gregorian calendar (the
// well-known era-based algorithm: eras of 400 years, years starting in March).
std::int64_t daysFromCivil(int year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

platform::FileTime toFileTime(const DateFields& f) {
  const std::int64_t unixSeconds =
      daysFromCivil(f.year, f.month, f.day) * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
  return platform::fileTimeOfUnixSeconds(unixSeconds);
}

int currentUtcYear() {
  using namespace std::chrono;
  const year_month_day today{floor<days>(sys_seconds{seconds{platform::nowSeconds()}})};
  return static_cast<int>(today.year());
}

}  // namespace

std::optional<platform::FileTime> parseHttpDate(std::string_view text, int currentYear) {
  std::optional<DateFields> fields = parseImfFixdate(text);
  if (!fields) fields = parseRfc850(text, currentYear);
  if (!fields) fields = parseAsctime(text);
  if (!fields || !inRange(*fields)) return std::nullopt;
  return toFileTime(*fields);
}

std::optional<platform::FileTime> parseHttpDate(std::string_view text) {
  return parseHttpDate(text, currentUtcYear());
}

}  // namespace tovu::net
