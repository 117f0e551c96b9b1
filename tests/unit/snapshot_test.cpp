// The first stage of a pass: percentages, the tables of usage and capacity, the node table and
// the classification.
#include "balance/node_table.hpp"
#include "balance/snapshot.hpp"

#include <gtest/gtest.h>

using namespace evenkeel;

constexpr int64_t MiB = 1'048'576;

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
    std::vector<NodeAmounts> listed;
    if (c.hasCapacity) listed.push_back({"n", c.capacity, 100 * MiB});
    NodeTable nodes(usage, listed);
    auto r = nodes.classify(c.over, c.under);
    int got = !r.overloaded.empty() ? 1 : (!r.underloaded.empty() ? -1 : 0);
    EXPECT_EQ(got, c.want) << c.usage << "/" << c.capacity << " thresholds " << c.over << "/" << c.under;
  }
}

TEST(Classify, MemoryDoesNotCountAndNodesWithoutMetricsAreNotClassified) {
  CpuAndMemoryByNode usage{{"busy-mem", {100, 16000}}};
  NodeTable nodes(usage, {{"busy-mem", 1000, 16000 * MiB}, {"no-metrics", 1000, 100 * MiB}});
  auto r = nodes.classify(80, 50);
  EXPECT_EQ(r.underloaded, std::vector<std::string>{"busy-mem"});
  EXPECT_TRUE(r.overloaded.empty());
  EXPECT_EQ(nodes.find("busy-mem")->Class, NodeClass::Under);
  EXPECT_EQ(nodes.find("no-metrics")->Class, NodeClass::Neither);
}

TEST(NodeTable, OneRowPerNodeWithItsPercentsAndTheReportByName) {
  CpuAndMemoryByNode usage{{"b", {900, 300}}, {"only-metrics", {10, 10}}};
  // "a" is listed twice: the later capacity, and cordoned by either entry.
  NodeTable nodes(usage, {{"a", 500, 0, true}, {"b", 1000, 1000 * MiB}, {"a", 2000, MiB - 1}});
  ASSERT_EQ(nodes.rows().size(), 3u);
  EXPECT_EQ(nodes.find("missing"), nullptr);
  const NodeLoad* b = nodes.find("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->CPUPercent, 90);
  EXPECT_EQ(b->MemPercent, 30);
  EXPECT_TRUE(b->HasMetrics && b->HasCapacity && !b->Cordoned);
  EXPECT_FALSE(nodes.find("only-metrics")->HasCapacity);
  EXPECT_FALSE(nodes.find("a")->HasMetrics);
  EXPECT_TRUE(nodes.find("a")->Cordoned);
  EXPECT_EQ(nodes.find("a")->Capacity.cpu, 2000);
  EXPECT_EQ(nodes.find("a")->Capacity.mem, 0);  // whole MiB
  auto classes = nodes.classify(80, 50);
  EXPECT_EQ(classes.overloaded, std::vector<std::string>{"b"});
  EXPECT_TRUE(classes.underloaded.empty());  // no capacity for only-metrics, no metrics for a

  auto byName = std::move(nodes).takeByName();
  std::vector<std::string> names;
  for (const auto& n : byName) names.push_back(n.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "only-metrics"}));
  EXPECT_EQ(byName[1].Class, NodeClass::Over);
}

TEST(NodeTable, NodesOnlyOneListNamesAllFindTheirRows) {
  // More rows than either list has entries: the rows outgrow their first room.
  NodeTable nodes({{"m1", {1, 1}}, {"m2", {2, 2}}}, {{"l1", 100, MiB}, {"l2", 200, MiB}, {"l3", 300, MiB}});
  ASSERT_EQ(nodes.rows().size(), 5u);
  for (std::string name : {"m1", "m2", "l1", "l2", "l3"}) {
    const NodeLoad* n = nodes.find(name);
    ASSERT_NE(n, nullptr) << name;
    EXPECT_EQ(n->Name, name);
  }
  EXPECT_EQ(nodes.find("l3")->Capacity.cpu, 300);
  EXPECT_EQ(nodes.find("m2")->Usage.cpu, 2);
}

TEST(NodeTable, WithoutMetricsThereIsNothingToClassify) {
  NodeTable nodes({}, {{"a", 1000, 1000 * MiB}});
  EXPECT_FALSE(nodes.anyMetrics());
  auto classes = nodes.classify(80, 50);
  EXPECT_TRUE(classes.overloaded.empty() && classes.underloaded.empty());
}
