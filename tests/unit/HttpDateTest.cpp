#include <gtest/gtest.h>

#include <cstdint>

#include "net/HttpDate.h"

namespace {

using tovu::net::parseHttpDate;

// The year the two-digit years of RFC 850 dates are read against.
constexpr int kCurrentYear = 2025;

TEST(HttpDate, ReadsTheThreeFormsAsTheExactFileTime) {
  struct Row {
    const char* text;
    std::uint64_t fileTime;  // 100 ns ticks since 1601-01-01 UTC
  };
  const Row rows[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 124285853770000000},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 124285853770000000},
      {"Sun, 06 Nov 1994 08:49:37 UTC", 124285853770000000},  // UTC for GMT, as servers send
      {"Sunday, 06-Nov-94 08:49:37 UTC", 124285853770000000},
      {"Sun Nov  6 08:49:37 1994", 124285853770000000},
      {"Sun Nov 06 08:49:37 1994", 124285853770000000},
      {"Thu, 29 Feb 2024 23:59:59 GMT", 133537247990000000},
      {"Tue, 29 Feb 2000 12:00:00 GMT", 125962992000000000},
      {"Mon, 01 Jan 1601 00:00:00 GMT", 0},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 2650467743990000000},
      {"Wed, 31 Dec 1969 23:59:59 GMT", 116444735990000000},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 116444736000000000},
      {"Sat, 31 Dec 2016 23:59:60 GMT", 131277024000000000},  // leap second: next minute
      {"Wednesday, 02-Jan-30 03:04:05 GMT", 135380270450000000},
      {"Saturday, 01-Jun-75 00:00:00 GMT", 149710464000000000},  // 50 years ahead: kept
      {"Tuesday, 01-Jun-76 00:00:00 GMT", 118469088000000000},   // 51 years ahead: past
  };
  for (const Row& row : rows) {
    const auto time = parseHttpDate(row.text, kCurrentYear);
    ASSERT_TRUE(time.has_value()) << "rejected \"" << row.text << "\"";
    EXPECT_EQ(time->value(), row.fileTime) << "for \"" << row.text << "\"";
  }
}

TEST(HttpDate, RejectsEverythingElse) {
  for (const char* text : {
           "",
           "sun, 06 Nov 1994 08:49:37 GMT",  // day name case
           "Sun, 06 nov 1994 08:49:37 GMT",  // month name case
           "Sun, 06 Nov 1994 08:49:37 gmt",  // zone case
           "Sun, 06 Nov 1994 08:49:37 utc",  // zone case
           "Sun, 06 Nov 1994 08:49:37 CET",  // other zone
           "Sun Nov  6 08:49:37 1994 UTC",   // asctime has no zone
           "Sun, 06 Nov 1994 08:49:37 +0000",
           "Sun 06 Nov 1994 08:49:37 GMT",    // no comma
           "Sun,  06 Nov 1994 08:49:37 GMT",  // two blanks
           "Sun, 6 Nov 1994 08:49:37 GMT",    // one-digit day
           "Sun, 06 Nov 94 08:49:37 GMT",     // two-digit year
           "Sun, 06 Nov 1994 8:49:37 GMT",
           "Sun, 06 Nov 1994 08:49 GMT",
           "Sun, 06 Nov 1994 08:49:37",
           " Sun, 06 Nov 1994 08:49:37 GMT",  // leading blank
           "Sun, 06 Nov 1994 08:49:37 GMT ",  // trailing blank
           "Sun, 06 Nov 1994 08:49:37 GMTx",  // trailing junk
           "Sunday, 06 Nov 1994 08:49:37 GMT",
           "Sun, 06-Nov-94 08:49:37 GMT",  // short name in the RFC 850 form
           "Sunday, 06-Nov-1994 08:49:37 GMT",
           "Sun Nov 6 08:49:37 1994",  // asctime day without its pad
           "Sun Nov  6 08:49:37 1994 GMT",
           "Sun Nov  6 08:49:37 94",
           "Xyz, 06 Nov 1994 08:49:37 GMT",  // no such day
           "Sun, 06 Nox 1994 08:49:37 GMT",  // no such month
           "Sun, 00 Nov 1994 08:49:37 GMT",
           "Sun, 31 Nov 1994 08:49:37 GMT",
           "Wed, 29 Feb 2023 08:49:37 GMT",  // not a leap year
           "Thu, 29 Feb 1900 08:49:37 GMT",  // century, not a leap year
           "Sun, 06 Nov 1994 24:00:00 GMT",
           "Sun, 06 Nov 1994 08:60:37 GMT",
           "Sun, 06 Nov 1994 08:49:61 GMT",
           "Sun, 31 Dec 1600 23:59:59 GMT",  // before any file time
           "Sun, 06 Nov 1994 08:49:37 GMT\r",
           "1994-11-06T08:49:37Z",
       }) {
    const auto time = parseHttpDate(text, kCurrentYear);
    EXPECT_FALSE(time.has_value()) << "accepted \"" << text << "\" as " << time->value();
  }
}

}  // namespace
