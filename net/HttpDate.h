#pragma once
// HTTP dates (RFC 9110 section 5.6.7) as file times.

#include <optional>
#include <string_view>

#include "platform/FileTime.h"

namespace tovu::net {

// The three forms a recipient must accept, exactly as the grammar gives them (names and "GMT"
// case-sensitive, single blanks, no leading or trailing text), with "UTC" also taken where the
// grammar has "GMT":
//   IMF-fixdate  "Sun, 06 Nov 1994 08:49:37 GMT"
//   RFC 850      "Sunday, 06-Nov-94 08:49:37 GMT"
//   asctime      "Sun Nov  6 08:49:37 1994"
// Field ranges and leap days are checked; the weekday name must be a valid one but is not
// compared with the date. Second 60 (a leap second) counts as the next minute's first. The RFC
// 850 two-digit year is the year with those last two digits that lies no more than 50 years
// after `currentYear`. Years before 1601 have no file time and are rejected.
std::optional<platform::FileTime> parseHttpDate(std::string_view text, int currentYear);

// As above, with the current UTC year of the system clock.
std::optional<platform::FileTime> parseHttpDate(std::string_view text);

}  // namespace tovu::net
