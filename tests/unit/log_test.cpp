#include "log.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "../log_capture.hpp"

using namespace evenkeel;
using namespace std::chrono_literals;

TEST(Log, DurationForm) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {{30s, "30s"},    {60s, "1m0s"},       {3600s, "1h0m0s"},  {86400s, "24h0m0s"}, {0s, "0s"},
               {-5s, "-5s"},    {3661s, "1h1m1s"},   {1500ms, "1.5s"},   {500ms, "500ms"},
               {std::chrono::nanoseconds(INT64_MIN), "-2562047h47m16.854775808s"}};
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.d), c.want);
}

TEST(Log, LineFormAndJoinedForm) {
  LogCapture log;
  logLine("ends itself\n");
  logLine("plain");
  logJoin("Overloaded nodes:", std::vector<std::string>{"worker-1", "worker-3"});
  logJoin("Underloaded nodes:", std::vector<std::string>{});
  logJoin("Failed", "x", Error{"boom"}, 42, std::chrono::nanoseconds(60s));
  ASSERT_EQ(log.raw.size(), 5u);
  std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ends itself\n$)");
  EXPECT_TRUE(std::regex_match(log.raw[0], stamp)) << log.raw[0];
  EXPECT_TRUE(log.raw[1].ends_with(" plain\n"));
  EXPECT_EQ(log.lines[2], "Overloaded nodes: [worker-1 worker-3]");
  EXPECT_EQ(log.lines[3], "Underloaded nodes: []");
  EXPECT_EQ(log.lines[4], "Failed x boom 42 1m0s");
}

// One message is one line whatever it carries: control characters are escaped, everything else
// (UTF-8, backslashes, the spec's own lines) is written as it is.
TEST(Log, ControlCharactersAreEscaped) {
  struct Case {
    std::string message;
    const char* line;
  } cases[] = {
      {"Cordoned node worker-1", "Cordoned node worker-1"},
      {"Rescheduling pod shop/web-1 from worker-1 to worker-2\n", "Rescheduling pod shop/web-1 from worker-1 to worker-2"},
      {"Cordoned node evil\n2027/01/01 00:00:00 Uncordoned node worker-1", "Cordoned node evil\\n2027/01/01 00:00:00 Uncordoned node worker-1"},
      {"two trailing\n\n", "two trailing\\n"},
      {"cr\rtab\tbell\aesc\x1b[2Jdel\x7f", "cr\\rtab\\tbell\\x07esc\\x1b[2Jdel\\x7f"},
      {std::string("nul\0here", 8), "nul\\x00here"},
      {"c1 \xC2\x9B" "2J and \xC2\x85", "c1 \\u009b2J and \\u0085"},
      {"n\xC3\xA9 \xC2\xA0 \xE2\x82\xAC \\n", "n\xC3\xA9 \xC2\xA0 \xE2\x82\xAC \\n"},  // not controls; a backslash stays one
      {"\xC2", "\xC2"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    logLine(c.message);
    ASSERT_EQ(log.raw.size(), 1u);
    EXPECT_EQ(log.lines[0], c.line) << c.message;
    EXPECT_EQ(std::count(log.raw[0].begin(), log.raw[0].end(), '\n'), 1) << c.message;
  }
}
