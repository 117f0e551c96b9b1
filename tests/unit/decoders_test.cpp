// The list decoders through their public entry, fed from a fake transport-free path: the
// visitors are exercised by decoding the service's sample objects in integration tests; here
// we check the classification and target choice that consume them.
#include "balance/eligibility.hpp"
#include "balance/snapshot.hpp"

#include <gtest/gtest.h>

using namespace evenkeel;

TEST(Percent, TruncatesAndSaturates) {
  EXPECT_EQ(percentOf(1999, 4000), 49);
  EXPECT_EQ(percentOf(-1, 300), 0);  // toward zero
  EXPECT_EQ(percentOf(-1, 3), -33);
  EXPECT_EQ(percentOf(INT64_MAX, 1), INT64_MAX);
  EXPECT_EQ(percentOf(INT64_MIN, 1), INT64_MIN);
  EXPECT_EQ(percentOf(INT64_MIN, -1), INT64_MAX);
}

TEST(Snapshot, TableKeepsLaterDuplicatesAndWholeMebibytes) {
  auto t = toTable({{"a", 100, 1048575}, {"b", 5, 3 * 1048576 + 7}, {"a", 200, 1048576}});
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t["a"].cpu, 200);
  EXPECT_EQ(t["a"].mem, 1);
  EXPECT_EQ(t["b"].mem, 3);
  EXPECT_EQ(toTable({{"x", 0, 1048575}})["x"].mem, 0);
}

TEST(Classify, Boundaries) {
  struct Case {
    int64_t usage, capacity;  // millicores
    bool hasCapacity;
    int64_t over, under;
    int want;  // 1 overloaded, -1 underloaded, 0 neither
  } cases[] = {
      {800, 1000, true, 80, 50, 0},     {810, 1000, true, 80, 50, 1},  {500, 1000, true, 80, 50, 0},
      {490, 1000, true, 80, 50, -1},    {1999, 4000, true, 80, 50, -1}, {0, 1000, true, 80, 50, -1},
      {0, 1000, true, 80, 0, 0},        {100, 0, true, 80, 50, 0},     {100, 0, false, 80, 50, 0},
      {900, 1000, true, 80, 95, 1},     {800, 1000, true, 80, 95, -1}, {5000, 1000, true, 80, 50, 1},
  };
  for (const auto& c : cases) {
    AmountTable usage{{"n", {c.usage, 100}}};
    AmountTable capacity;
    if (c.hasCapacity) capacity["n"] = {c.capacity, 100};
    auto r = classifyNodes(usage, capacity, c.over, c.under);
    int got = !r.overloaded.empty() ? 1 : (!r.underloaded.empty() ? -1 : 0);
    EXPECT_EQ(got, c.want) << c.usage << "/" << c.capacity << " thresholds " << c.over << "/" << c.under;
  }
}

TEST(Classify, MemoryDoesNotCountAndNodesWithoutMetricsAreNotClassified) {
  AmountTable usage{{"busy-mem", {100, 16000}}};
  AmountTable capacity{{"busy-mem", {1000, 16000}}, {"no-metrics", {1000, 100}}};
  auto r = classifyNodes(usage, capacity, 80, 50);
  EXPECT_EQ(r.underloaded, std::vector<std::string>{"busy-mem"});
  EXPECT_TRUE(r.overloaded.empty());
}

TEST(PickTarget, LowestCombinedLoadFirstMetWins) {
  AmountTable usage{{"a", {300, 900}}, {"b", {450, 400}}, {"c", {350, 350}}, {"d", {350, 350}},
                    {"nomem", {0, 0}}, {"nocpu", {0, 0}}};
  AmountTable capacity{{"a", {1000, 1000}}, {"b", {1000, 1000}}, {"c", {1000, 1000}}, {"d", {1000, 1000}},
                       {"nomem", {1000, 0}}, {"nocpu", {0, 1000}}};
  struct Case {
    std::vector<std::string> nodes;
    std::string want;
  } cases[] = {
      {{"a", "b"}, "b"},              // 120 loses to 85
      {{"c", "d"}, "c"},              // 70 and 70: the first met
      {{"d", "c"}, "d"},
      {{"nomem", "a"}, "a"},          // no memory capacity: left out
      {{"nomem", "nocpu"}, ""},
      {{}, ""},
      {{"unknown"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pickTargetNode(c.nodes, usage, capacity), c.want);
}

TEST(Eligibility, DaemonSetAndHostPath) {
  Pod rsAndDs{.Owners = {{"ReplicaSet", "1"}, {"DaemonSet", "2"}}};
  Pod rs{.Owners = {{"ReplicaSet", "1"}}};
  Pod lowerCase{.Owners = {{"daemonset", "1"}}};
  EXPECT_TRUE(isDaemonSet(rsAndDs));
  EXPECT_FALSE(isDaemonSet(rs));
  EXPECT_FALSE(isDaemonSet(lowerCase));
  EXPECT_FALSE(isDaemonSet(Pod{}));
  EXPECT_TRUE(usesHostPath(Pod{.HostPath = true}));
  EXPECT_FALSE(usesHostPath(Pod{}));
}
