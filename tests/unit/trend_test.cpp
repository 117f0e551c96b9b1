/*
 * Checks how pass reports become a trend. trendPoint reduces one report to counts, spread and
 * deviation, while addToTrend adds a report to a bounded list of passes and to a history of CPU
 * percentages for each node. nodeHistory gives that history oldest first, with an empty optional
 * for a pass that lacked the node, and nothing for a node that is unknown or forgotten.
 */
#include "balance/trend.hpp"

#include <gtest/gtest.h>

using namespace evenkeel;

namespace {

// With a capacity of 1000, ten times the percentage is the matching usage, so the stored
// percentage and the raw figures agree: 90 gives 900 of 1000.
NodeLoad node(std::string name, int64_t cpuPercent, NodeClass c = NodeClass::Neither) {
  return NodeLoad{.Name = std::move(name), .Usage = {cpuPercent * 10, 0}, .Capacity = {1000, 0}, .HasMetrics = true,
                  .HasCapacity = true, .CPUPercent = cpuPercent, .Class = c};
}

PassReport report(std::vector<NodeLoad> nodes) {
  PassReport r{.Outcome = PassOutcome::NoMovablePod};
  r.Nodes = std::move(nodes);
  return r;
}

}  // namespace

// 90 and 10 have a mean of 50 and both lie 40 away, so the deviation is 40; it divides by the
// number of nodes, not by one less. Nodes counts only those with a percentage, so c and d are left
// out.
TEST(Trend, SpreadDeviationAndCounts) {
  struct Case {
    const char* name;
    std::vector<NodeLoad> nodes;
    int nodesWithPercent, over, under;
    int64_t spread;
    double stddev;
  } cases[] = {
      {"none", {}, 0, 0, 0, 0, 0},
      {"one", {node("a", 50)}, 1, 0, 0, 0, 0},
      {"over and under", {node("a", 90, NodeClass::Over), node("b", 10, NodeClass::Under)}, 2, 1, 1, 80, 40},
      {"without metrics or capacity: not in the spread",
       {node("a", 40), node("b", 60), NodeLoad{.Name = "c", .HasCapacity = true},
        NodeLoad{.Name = "d", .Usage = {500, 0}, .HasMetrics = true}},
       2, 0, 0, 20, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrendPoint p = trendPoint(report(c.nodes));
    EXPECT_EQ(p.Nodes, c.nodesWithPercent);
    EXPECT_EQ(p.Overloaded, c.over);
    EXPECT_EQ(p.Underloaded, c.under);
    EXPECT_EQ(p.Spread, c.spread);
    EXPECT_DOUBLE_EQ(p.StdDev, c.stddev);
  }
}

TEST(Trend, BoundedAndNodeHistoriesKeepGapsThenForget) {
  Trend t;
  // Five passes more than the limit, so the oldest must have been dropped for the size to hold.
  for (size_t i = 0; i < passLimit + 5; ++i) addToTrend(t, report({node("a", 10)}));
  EXPECT_EQ(t.Passes.size(), passLimit);
  EXPECT_EQ(nodeHistory(t, "a")->size(), nodeSamples);

  // After these three passes the newest slots of a read 20, 40, gap and those of b read 30, gap,
  // 50. The slot before them still holds a 10 from the loop above.
  addToTrend(t, report({node("a", 20), node("b", 30)}));
  addToTrend(t, report({node("a", 40)}));  // b has no sample here
  addToTrend(t, report({node("b", 50)}));  // nor a here
  auto a = *nodeHistory(t, "a");
  auto b = *nodeHistory(t, "b");
  ASSERT_EQ(a.size(), nodeSamples);
  EXPECT_EQ(a[nodeSamples - 4], std::optional<int16_t>(10));
  EXPECT_EQ(a[nodeSamples - 3], std::optional<int16_t>(20));
  EXPECT_EQ(a[nodeSamples - 2], std::optional<int16_t>(40));
  EXPECT_EQ(a[nodeSamples - 1], std::nullopt);
  // b's samples before it was first seen are gaps, not zeros.
  EXPECT_EQ(b[0], std::nullopt);
  EXPECT_EQ(b[nodeSamples - 3], std::optional<int16_t>(30));
  EXPECT_EQ(b[nodeSamples - 2], std::nullopt);
  EXPECT_EQ(b[nodeSamples - 1], std::optional<int16_t>(50));
  EXPECT_FALSE(nodeHistory(t, "c"));

  // A node gone for a whole ring's worth of passes is forgotten.
  for (size_t i = 0; i < nodeSamples; ++i) addToTrend(t, report({node("b", 50)}));
  // The last sample of a was already one pass old before the loop, so nodeSamples further passes
  // leave only gaps in its ring. b was in each of them and stays.
  EXPECT_FALSE(nodeHistory(t, "a"));
  EXPECT_TRUE(nodeHistory(t, "b"));
}
