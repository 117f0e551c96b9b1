#include "settings/guard_rails.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "../log_capture.hpp"
#include "../scoped_env.hpp"
#include "settings/settings.hpp"

using namespace evenkeel;
using namespace std::chrono_literals;

namespace {

constexpr const char* guardNames[] = {"DRY_RUN",       "MOVE_METHOD", "GRACE_PERIOD", "SKIP_UNOWNED_PODS",
                                      "MIN_POD_AGE",   "MOVE_COOLDOWN", "TARGET_FIT", "OWNER_COOLDOWN"};

struct GuardEnv : ScopedEnv {
  explicit GuardEnv(std::initializer_list<std::pair<const char*, const char*>> vars) : ScopedEnv(guardNames, vars) {}
};

}  // namespace

TEST(GuardRails, UnsetOrEmptyIsTheDefaultAndLogsNothing) {
  GuardEnv env({{"DRY_RUN", ""}, {"MOVE_METHOD", ""}});
  LogCapture log;
  GuardRails g = readGuardRails();
  logGuardRails(g);
  EXPECT_TRUE(log.all().empty());
  EXPECT_FALSE(g.DryRun);
  EXPECT_EQ(g.Method, MoveMethod::Delete);
  EXPECT_EQ(g.Grace, GracePeriod::Zero);
  EXPECT_FALSE(g.SkipUnownedPods);
  EXPECT_EQ(g.MinPodAge, 0s);
  EXPECT_EQ(g.MoveCooldown, 0s);
  EXPECT_FALSE(g.TargetFit);
}

TEST(GuardRails, EachOptionSetLogsOneLineInTheBlocksForm) {
  struct Case {
    const char* name;
    const char* value;
    const char* line;  // nullptr: the value is the default, so nothing is logged
  } cases[] = {
      {"DRY_RUN", "true", "DRY_RUN                    = true"},
      {"DRY_RUN", "false", nullptr},
      {"DRY_RUN", "1", "DRY_RUN                    = true"},  // booleans read as LEADER_ELECTION's do
      {"MOVE_METHOD", "evict", "MOVE_METHOD                = evict"},
      {"MOVE_METHOD", "delete", nullptr},
      {"GRACE_PERIOD", "pod", "GRACE_PERIOD               = pod"},
      {"SKIP_UNOWNED_PODS", "true", "SKIP_UNOWNED_PODS          = true"},
      {"MIN_POD_AGE", "300", "MIN_POD_AGE                = 5m0s"},
      {"MIN_POD_AGE", "0", nullptr},
      {"MOVE_COOLDOWN", "90", "MOVE_COOLDOWN              = 1m30s"},
      {"TARGET_FIT", "true", "TARGET_FIT                 = true"},
      {"OWNER_COOLDOWN", "1200", "OWNER_COOLDOWN             = 20m0s"},
      {"OWNER_COOLDOWN", "0", "OWNER_COOLDOWN             = 0s"},  // set: the owner rests for no time at all
  };
  for (const auto& c : cases) {
    GuardEnv env({{c.name, c.value}});
    LogCapture log;
    logGuardRails(readGuardRails());
    if (c.line) {
      EXPECT_EQ(log.all(), std::vector<std::string>{c.line}) << c.name << "=" << c.value;
    } else {
      EXPECT_TRUE(log.all().empty()) << c.name << "=" << c.value;
    }
  }
}

TEST(GuardRails, MalformedValuesWarnAsTheOtherSettingsAndFallBack) {
  GuardEnv env({{"DRY_RUN", "yes"},
                {"MOVE_METHOD", "Evict"},
                {"GRACE_PERIOD", "30"},
                {"SKIP_UNOWNED_PODS", " true"},
                {"MIN_POD_AGE", "5m"},
                {"MOVE_COOLDOWN", "1.5"},
                {"TARGET_FIT", "on"},
                {"OWNER_COOLDOWN", "10m"}});
  LogCapture log;
  GuardRails g = readGuardRails();
  logGuardRails(g);
  std::vector<std::string> want = {
      "Invalid DRY_RUN: yes, using default false",
      "Invalid MOVE_METHOD: Evict, using default delete",
      "Invalid GRACE_PERIOD: 30, using default zero",
      "Invalid SKIP_UNOWNED_PODS:  true, using default false",
      "Invalid MIN_POD_AGE: 5m, using default 0 seconds",
      "Invalid MOVE_COOLDOWN: 1.5, using default 0 seconds",
      "Invalid TARGET_FIT: on, using default false",
      "Invalid OWNER_COOLDOWN: 10m, using default MOVE_COOLDOWN",
  };
  EXPECT_EQ(log.all(), want);  // and no option line: every default is in force
  EXPECT_FALSE(g.DryRun);
  EXPECT_EQ(g.Method, MoveMethod::Delete);
  EXPECT_EQ(g.MinPodAge, 0s);
  EXPECT_FALSE(g.OwnerCooldown);
}

TEST(GuardRails, WarningsBeforeTheStartUpBlockAndOptionLinesAfterIt) {
  GuardEnv env({{"TARGET_FIT", "true"}, {"DRY_RUN", "maybe"}, {"MOVE_COOLDOWN", "600"}});
  LogCapture log;
  Settings s = loadSettings();
  auto lines = log.all();
  ASSERT_EQ(lines.size(), 1u + 9u + 2u);
  EXPECT_EQ(lines[0], "Invalid DRY_RUN: maybe, using default false");
  EXPECT_EQ(lines[1], "──────────── CONFIG ────────────");
  EXPECT_EQ(lines[9], "───────────────────────────────");
  EXPECT_EQ(lines[10], "MOVE_COOLDOWN              = 10m0s");
  EXPECT_EQ(lines[11], "TARGET_FIT                 = true");
  EXPECT_TRUE(s.Guards.TargetFit);
  EXPECT_EQ(s.Guards.MoveCooldown, 600s);
}
