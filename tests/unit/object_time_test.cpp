#include "cluster/object_time.hpp"

#include <gtest/gtest.h>

using namespace evenkeel;
using namespace std::chrono;

TEST(ObjectTime, ParsesWhatTheApiServerWritesAndNothingElse) {
  const auto base = sys_days{2026y / 1 / 1};
  struct Case {
    const char* text;
    std::optional<system_clock::duration> sinceNewYear;  // nothing: refused
  } cases[] = {
      {"2026-01-01T00:00:00Z", 0s},
      {"2026-01-01T12:34:56Z", 12h + 34min + 56s},
      {"2026-01-01t00:00:01z", 1s},
      {"2026-01-01T00:00:00.5Z", 500ms},
      {"2026-01-01T00:00:00.123456789Z", 123456789ns},
      {"2026-01-01T02:00:00+02:00", 0s},
      {"2025-12-31T23:00:00-01:00", 0s},
      {"2026-03-01T00:00:00Z", days(59)},
      {"2026-02-30T00:00:00Z", {}},
      {"2026-01-01T24:00:00Z", {}},
      {"2026-01-01T00:00:00", {}},
      {"2026-01-01 00:00:00Z", {}},
      {"2026-01-01T00:00:00.Z", {}},
      {"2026-01-01T00:00:00Z ", {}},
      {"2026-1-01T00:00:00Z", {}},
      {"", {}},
      {"1013-01-01T00:00:00Z", {}},  // beyond the clock's range either way
      {"9999-12-31T23:59:59Z", {}},
  };
  for (const auto& c : cases) {
    auto t = parseObjectTime(c.text);
    if (c.sinceNewYear) {
      ASSERT_TRUE(t) << c.text;
      EXPECT_EQ(*t - base, *c.sinceNewYear) << c.text;
    } else {
      EXPECT_FALSE(t) << c.text;
    }
  }
}
