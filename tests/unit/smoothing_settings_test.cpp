#include "settings/smoothing.hpp"

#include <gtest/gtest.h>

#include "../log_capture.hpp"
#include "../scoped_env.hpp"

using namespace evenkeel;

namespace {

constexpr const char* smoothingNames[] = {"USAGE_SMOOTHING", "OVERLOAD_PASSES", "NORMAL_PASSES"};

struct SmoothingEnv : ScopedEnv {
  explicit SmoothingEnv(std::initializer_list<std::pair<const char*, const char*>> vars) : ScopedEnv(smoothingNames, vars) {}
};

}  // namespace

TEST(UsageSmoothing, ParsesTheFourFormsAndRefusesTheRest) {
  for (const char* good : {"none", "ewma:0.7", "ewma:.5", "ewma:0.999", "max:1", "max:5", "mean:3", "mean:100"}) {
    auto s = parseUsageSmoothing(good);
    ASSERT_TRUE(s) << good;
    EXPECT_EQ(smoothingText(*s), std::string(good) == "ewma:.5" ? "ewma:0.5" : good);
  }
  for (const char* bad : {"", "ewma", "ewma:", "ewma:0", "ewma:1", "ewma:1.5", "ewma:-0.5", "ewma:nan", "ewma:7e-1",
                          "ewma:0.7x", "max:0", "max:101", "max:-1", "mean:2.5", "median:3", "EWMA:0.7", "none:1"}) {
    EXPECT_FALSE(parseUsageSmoothing(bad)) << bad;
  }
}

TEST(UsageSmoothing, UnsetIsOffAndLogsNothing) {
  SmoothingEnv env({{"USAGE_SMOOTHING", ""}});
  LogCapture log;
  Smoothing s = readSmoothing();
  logSmoothing(s);
  EXPECT_TRUE(log.all().empty());
  EXPECT_FALSE(s.on());
}

TEST(UsageSmoothing, SetOptionsLogOneLineEachInTheBlocksForm) {
  SmoothingEnv env({{"USAGE_SMOOTHING", "ewma:0.7"}, {"OVERLOAD_PASSES", "3"}, {"NORMAL_PASSES", "2"}});
  LogCapture log;
  Smoothing s = readSmoothing();
  logSmoothing(s);
  EXPECT_EQ(log.all(), (std::vector<std::string>{"USAGE_SMOOTHING            = ewma:0.7",
                                                 "OVERLOAD_PASSES            = 3", "NORMAL_PASSES              = 2"}));
  EXPECT_EQ(s.Kind, SmoothingKind::Ewma);
  EXPECT_DOUBLE_EQ(s.Beta, 0.7);
  EXPECT_TRUE(s.on());
}

TEST(UsageSmoothing, MalformedValuesWarnAndLeaveTheOptionOff) {
  SmoothingEnv env({{"USAGE_SMOOTHING", "ewma:0.95x"}, {"OVERLOAD_PASSES", "0"}, {"NORMAL_PASSES", "two"}});
  LogCapture log;
  Smoothing s = readSmoothing();
  logSmoothing(s);
  EXPECT_EQ(log.all(), (std::vector<std::string>{"Invalid USAGE_SMOOTHING: ewma:0.95x, using default none",
                                                 "Invalid OVERLOAD_PASSES: 0, using default 1",
                                                 "Invalid NORMAL_PASSES: two, using default 1"}));
  EXPECT_FALSE(s.on());
}
