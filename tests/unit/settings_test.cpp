/*
 * Feeds loadSettings through environment variables and compares both the settings it returns and
 * the log lines it writes. The order in each test matters: the EnvGuard comes first, then the
 * LogCapture, then the load, which reads the one and writes to the other. A value that is refused
 * gives a warning and the default, and the warnings come before the block that lists the settings
 * in force. The integer parser is also tested on its own.
 */
#include "settings/settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "../log_capture.hpp"
#include "../scoped_env.hpp"

using namespace evenkeel;
using namespace std::chrono_literals;

namespace {

// The names handed to ScopedEnv along with each test's own values. The expected logs are compared
// line by line, so a new setting that loadSettings reads belongs here too.
constexpr const char* settingNames[] = {"CPU_OVERLOAD_THRESHOLD",  "MEMORY_OVERLOAD_THRESHOLD", "CPU_UNDERLOAD_THRESHOLD",
                                          "MEMORY_UNDERLOAD_THRESHOLD", "POD_EVICTION_INTERVAL",  "POD_ANIMATION_DURATION",
                                          "POD_RESPAWN_TIMEOUT", "LEADER_ELECTION"};

// Ties ScopedEnv to the names above, so a test states only the variables it wants set. It must be
// a named object: a temporary would be destroyed before the load.
struct EnvGuard : ScopedEnv {
  explicit EnvGuard(std::initializer_list<std::pair<const char*, const char*>> vars) : ScopedEnv(settingNames, vars) {}
};

}  // namespace

// The whole text must be a decimal number with at most one sign; leading zeros are fine. One past
// either end of the range gives nothing, where the quantity parser would saturate.
TEST(ParseInt64, AcceptsOnlyPlainSignedDecimals) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"0", 0},          {"90", 90},        {"+95", 95},       {"-5", -5},         {"007", 7},
      {"9223372036854775807", INT64_MAX},   {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", {}},          {" 80", {}},       {"80 ", {}},        {"1.5", {}},
      {"abc", {}},       {"", {}},          {"+", {}},         {"-", {}},          {"+-5", {}},
      {"--5", {}},       {"0x10", {}},      {"1_000", {}},     {"1e3", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseInt64(c.text), c.want) << c.text;
}

TEST(Settings, DefaultsAndTheBlock) {
  // An empty variable takes the default silently: the expected log holds no warning, although
  // parseInt64 refuses empty text.
  EnvGuard env({{"MEMORY_OVERLOAD_THRESHOLD", ""}});
  LogCapture log;
  Settings settings = loadSettings();
  EXPECT_EQ(settings.CPUOverloadThreshold, 80);
  EXPECT_EQ(settings.MemoryOverloadThreshold, 80);
  EXPECT_EQ(settings.PodEvictionInterval, 30s);
  // The whole log is compared, so this also checks that LEADER_ELECTION adds no line when it is
  // unset.
  std::vector<std::string> want = {
      "──────────── CONFIG ────────────",
      "CPU_OVERLOAD_THRESHOLD     = 80%",
      "MEMORY_OVERLOAD_THRESHOLD  = 80%",
      "CPU_UNDERLOAD_THRESHOLD    = 50%",
      "MEMORY_UNDERLOAD_THRESHOLD = 50%",
      "POD_EVICTION_INTERVAL      = 30s",
      "POD_ANIMATION_DURATION     = 2s",
      "POD_RESPAWN_TIMEOUT        = 1m0s",
      "───────────────────────────────",
  };
  EXPECT_EQ(log.all(), want);
}

TEST(Settings, MalformedValuesWarnBeforeTheBlockAndFallBack) {
  EnvGuard env({{"CPU_OVERLOAD_THRESHOLD", "abc"},
                {"CPU_UNDERLOAD_THRESHOLD", " 80"},
                {"POD_EVICTION_INTERVAL", "1.5"},
                {"POD_RESPAWN_TIMEOUT", "9223372036854775807"},
                {"POD_ANIMATION_DURATION", "-5"},
                {"MEMORY_UNDERLOAD_THRESHOLD", "+95"}});
  LogCapture log;
  Settings settings = loadSettings();
  auto lines = log.all();
  // Four refused values give four warnings, and the block takes nine lines, hence 13. The block
  // starts at index 4, which puts MEMORY_UNDERLOAD_THRESHOLD at index 8. -5 and +95 parse and give
  // no warning.
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], "Invalid CPU_OVERLOAD_THRESHOLD: abc, using default 80");
  // The second space before 80 is the value's own: the warning shows the text untrimmed.
  EXPECT_EQ(lines[1], "Invalid CPU_UNDERLOAD_THRESHOLD:  80, using default 50");
  EXPECT_EQ(lines[2], "Invalid POD_EVICTION_INTERVAL: 1.5, using default 30 seconds");
  // This value fits an int64 and parseInt64 accepts it, yet it is refused as a timeout.
  EXPECT_EQ(lines[3], "Invalid POD_RESPAWN_TIMEOUT: 9223372036854775807, using default 60 seconds");
  EXPECT_EQ(lines[8], "MEMORY_UNDERLOAD_THRESHOLD = 95%");
  EXPECT_EQ(lines[9], "POD_EVICTION_INTERVAL      = 30s");
  EXPECT_EQ(lines[10], "POD_ANIMATION_DURATION     = -5s");
  EXPECT_EQ(settings.PodAnimationDuration, -5s);
  EXPECT_EQ(settings.CPUOverloadThreshold, 80);
}

// Accepted values are not checked for sense: a negative threshold and an interval of zero pass
// without a warning.
TEST(Settings, AcceptedValuesAreTakenAsIs) {
  EnvGuard env({{"CPU_OVERLOAD_THRESHOLD", "90"}, {"CPU_UNDERLOAD_THRESHOLD", "-5"}, {"POD_RESPAWN_TIMEOUT", "120"},
                {"POD_EVICTION_INTERVAL", "0"}});
  LogCapture log;
  Settings settings = loadSettings();
  EXPECT_EQ(settings.CPUOverloadThreshold, 90);
  EXPECT_EQ(settings.CPUUnderloadThreshold, -5);
  EXPECT_EQ(log.count("CPU_OVERLOAD_THRESHOLD     = 90%"), 1u);
  EXPECT_EQ(log.count("POD_RESPAWN_TIMEOUT        = 2m0s"), 1u);
  EXPECT_EQ(log.count("POD_EVICTION_INTERVAL      = 0s"), 1u);
  EXPECT_EQ(log.all().size(), 9u);  // no warnings
}

TEST(Settings, LeaderElectionIsOffUnlessSaidTrueAndLogsOnlyWhenSet) {
  struct Case {
    const char* value;  // nullptr: unset
    bool want;
    const char* warning;  // "" for none
  } cases[] = {
      {nullptr, false, ""},  {"", false, ""},    {"true", true, ""},  {"1", true, ""},   {"T", true, ""},
      {"True", true, ""},    {"false", false, ""}, {"0", false, ""},  {"yes", false, "Invalid LEADER_ELECTION: yes, using default false"},
      {" true", false, "Invalid LEADER_ELECTION:  true, using default false"},
  };
  for (const auto& c : cases) {
    // A new guard for each case, because the setenv below must not carry over into the next one,
    // and the unset case needs the variable to be absent.
    EnvGuard env({});
    if (c.value) setenv("LEADER_ELECTION", c.value, 1);
    LogCapture log;
    EXPECT_EQ(loadSettings().LeaderElection, c.want) << (c.value ? c.value : "unset");
    auto lines = log.all();
    // Nine lines are the block alone; a refused value adds a tenth. An accepted value, true
    // included, adds none. ASSERT also protects the call of front below.
    ASSERT_EQ(lines.size(), *c.warning ? 10u : 9u) << (c.value ? c.value : "unset");
    if (*c.warning) {
      EXPECT_EQ(lines.front(), c.warning);  // before the block, as every setting's warning
    }
  }
}
