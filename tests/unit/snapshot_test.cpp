// The first stage of a pass: percentages, the tables of usage and capacity, the node table and
// the classification.
#include "balance/node_table.hpp"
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

TEST(TabulateByNode, KeepsLaterDuplicatesAndWholeMebibytes) {
  auto t = tabulateByNode({{"a", 100, 1048575}, {"b", 5, 3 * 1048576 + 7}, {"a", 200, 1048576}});
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t["a"].cpu, 200);
  EXPECT_EQ(t["a"].mem, 1);
  EXPECT_EQ(t["b"].mem, 3);
  EXPECT_EQ(tabulateByNode({{"x", 0, 1048575}})["x"].mem, 0);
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
      {100, -4000, true, 80, 50, 0},    {-100, -4000, true, 80, 50, 0},  // a negative capacity: neither side
  };
  for (const auto& c : cases) {
    CpuAndMemoryByNode usage{{"n", {c.usage, 100}}};
    CpuAndMemoryByNode capacity;
    if (c.hasCapacity) capacity["n"] = {c.capacity, 100};
    NodeTable nodes(usage, capacity);
    auto r = nodes.classify(c.over, c.under);
    int got = !r.overloaded.empty() ? 1 : (!r.underloaded.empty() ? -1 : 0);
    EXPECT_EQ(got, c.want) << c.usage << "/" << c.capacity << " thresholds " << c.over << "/" << c.under;
  }
}

TEST(Classify, MemoryDoesNotCountAndNodesWithoutMetricsAreNotClassified) {
  CpuAndMemoryByNode usage{{"busy-mem", {100, 16000}}};
  CpuAndMemoryByNode capacity{{"busy-mem", {1000, 16000}}, {"no-metrics", {1000, 100}}};
  NodeTable nodes(usage, capacity);
  auto r = nodes.classify(80, 50);
  EXPECT_EQ(r.underloaded, std::vector<std::string>{"busy-mem"});
  EXPECT_TRUE(r.overloaded.empty());
  EXPECT_EQ(nodes.find("busy-mem")->Class, NodeClass::Under);
  EXPECT_EQ(nodes.find("no-metrics")->Class, NodeClass::Neither);
}
