/*
 * Checks the RFC 3339 text of instants paired with a UTC offset in seconds.
 */
#include "text/zoned_time.hpp"

#include <gtest/gtest.h>

using namespace evenkeel;

// The offset moves the printed clock as well: -19800 s is 5 h 30 min, so 16:00 prints as 10:30
// with -05:30. The last case lies half a second before the epoch and must round down to second 59
// with a positive fraction.
TEST(FormatRFC3339, NanosecondsTrimmedAndOffsets) {
  using namespace std::chrono;
  const auto at = system_clock::time_point(seconds(1710000000));
  struct Case {
    ZonedTime t;
    std::string want;
  } cases[] = {
      {{at + nanoseconds(120000000), 0}, "2024-03-09T16:00:00.12Z"},
      {{at, 3600}, "2024-03-09T17:00:00+01:00"},
      {{at + nanoseconds(1), -19800}, "2024-03-09T10:30:00.000000001-05:30"},
      {{system_clock::time_point(seconds(-1)) + nanoseconds(500000000), 0}, "1969-12-31T23:59:59.5Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatRFC3339(c.t), c.want);
}
