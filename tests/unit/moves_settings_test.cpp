// The settings of several moves at once and MOVE_WAIT: defaults, ranges, spellings,
// and their start-up lines only when set.
#include "settings/moves.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "../log_capture.hpp"

using namespace evenkeel;

namespace {

const char* const names[] = {"MAX_MOVES_PER_PASS", "MAX_MOVES_PER_OWNER", "MAX_MOVES_PER_NAMESPACE", "MAX_CORDONED_PERCENT",
                             "MOVE_RATE", "MOVE_WAIT"};

void clearAll() {
  for (const char* n : names) unsetenv(n);
}

}  // namespace

TEST(MoveLimitsSetting, DefaultsRangesAndLines) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    MoveLimits want;
    std::vector<std::string> log;
  } cases[] = {
      {{}, {}, {}},
      {{{"MAX_MOVES_PER_PASS", "1"}, {"MOVE_RATE", "5"}}, {.MoveRate = 5}, {}},  // one move a pass: no lines
      {{{"MAX_MOVES_PER_PASS", "50"}, {"MAX_MOVES_PER_NAMESPACE", "3"}},
       {.MaxMovesPerPass = 50, .MaxMovesPerNamespace = 3},
       {"MAX_MOVES_PER_PASS         = 50", "MAX_MOVES_PER_OWNER        = 1", "MAX_MOVES_PER_NAMESPACE    = 3",
        "MAX_CORDONED_PERCENT       = 10%", "MOVE_RATE                  = 10/s"}},
      {{{"MAX_MOVES_PER_PASS", "0"}}, {}, {"Invalid MAX_MOVES_PER_PASS: 0, using default 1"}},
      {{{"MAX_CORDONED_PERCENT", "101"}}, {}, {"Invalid MAX_CORDONED_PERCENT: 101, using default 10"}},
      {{{"MAX_MOVES_PER_NAMESPACE", "-1"}}, {}, {"Invalid MAX_MOVES_PER_NAMESPACE: -1, using default 0"}},
      {{{"MOVE_WAIT", "bound"}}, {.Wait = MoveWait::Bound}, {"MOVE_WAIT                  = bound"}},
      {{{"MOVE_WAIT", "Bound"}}, {}, {"Invalid MOVE_WAIT: Bound, using default running"}},
  };
  for (const auto& c : cases) {
    clearAll();
    for (const auto& [k, v] : c.env) setenv(k, v, 1);
    LogCapture log;
    MoveLimits got = readMoveLimits();
    logMoveLimits(got);
    const std::string what = c.env.empty() ? "(unset)" : std::string(c.env.front().first) + "=" + c.env.front().second;
    EXPECT_EQ(got.MaxMovesPerPass, c.want.MaxMovesPerPass) << what;
    EXPECT_EQ(got.MaxMovesPerOwner, c.want.MaxMovesPerOwner) << what;
    EXPECT_EQ(got.MaxMovesPerNamespace, c.want.MaxMovesPerNamespace) << what;
    EXPECT_EQ(got.MaxCordonedPercent, c.want.MaxCordonedPercent) << what;
    EXPECT_EQ(got.MoveRate, c.want.MoveRate) << what;
    EXPECT_EQ(got.Wait, c.want.Wait) << what;
    EXPECT_EQ(log.all(), c.log) << what;
  }
  clearAll();
}
