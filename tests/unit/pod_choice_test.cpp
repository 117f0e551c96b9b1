// The pod choice: which pods of an overloaded node the effective rule tries, in what order, and
// the setting that turns it on.
#include "balance/effective_choice.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "../log_capture.hpp"
#include "settings/pod_choice.hpp"

using namespace evenkeel;

TEST(EffectiveOrder, SmallestThatEndsTheOverloadThenLargestThatFits) {
  // Source 3600m of 4000m (90 %), threshold 80 %: a move must take 361m or more (3239m is 80 %).
  // Target 2000m of 4000m: it takes up to 1239m and stays at 80 % or below.
  const CpuLoad source{3600, 4000}, target{2000, 4000};
  struct Case {
    const char* what;
    std::vector<std::optional<int64_t>> pods;
    std::vector<size_t> want;
  } cases[] = {
      {"the smallest that ends it wins over larger ones", {900, 400, 361, 700}, {2, 1, 3, 0}},
      {"one short of ending it comes after all that end it", {360, 500}, {1, 0}},
      {"none ends it: largest first", {100, 300, 200}, {1, 2, 0}},
      {"too large for the target: left out", {1240, 1239, 50}, {1, 2}},
      {"unknown or no use: left out", {std::nullopt, 0, -5, 400}, {3}},
      {"equal uses keep listing order", {500, 500, 20, 20}, {0, 1, 2, 3}},
      {"no pods", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(effectiveOrder(c.pods, source, target, 80), c.want) << c.what;
}

TEST(EffectiveOrder, NodesWithoutCapacityTakeNothing) {
  std::vector<std::optional<int64_t>> pods{100, 2000};
  EXPECT_TRUE(effectiveOrder(pods, {3600, 4000}, {0, 0}, 80).empty());
  // A source without capacity is never brought under: every fitting pod only eases it.
  EXPECT_EQ(effectiveOrder(pods, {3600, 0}, {0, 4000}, 80), (std::vector<size_t>{1, 0}));
}

TEST(PodChoiceSetting, TwoSpellingsElseTheWarningAndFirst) {
  struct Case {
    const char* value;  // nullptr: unset
    PodChoice want;
    std::vector<std::string> log;
  } cases[] = {
      {nullptr, PodChoice::First, {}},
      {"", PodChoice::First, {}},
      {"first", PodChoice::First, {}},
      {"effective", PodChoice::Effective, {"POD_CHOICE                 = effective"}},
      {"Effective", PodChoice::First, {"Invalid POD_CHOICE: Effective, using default first"}},
      {"effective ", PodChoice::First, {"Invalid POD_CHOICE: effective , using default first"}},
  };
  for (const auto& c : cases) {
    if (c.value) setenv("POD_CHOICE", c.value, 1);
    else unsetenv("POD_CHOICE");
    LogCapture log;
    PodChoice got = readPodChoice();
    logPodChoice(got);
    EXPECT_EQ(got, c.want) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(log.all(), c.log) << (c.value ? c.value : "(unset)");
  }
  unsetenv("POD_CHOICE");
}
