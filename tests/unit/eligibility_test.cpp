// Which pods may move and where to: DaemonSet and host-path pods, and the target choice.
#include "balance/eligibility.hpp"

#include <gtest/gtest.h>

using namespace evenkeel;

TEST(PickTarget, LowestCombinedLoadFirstMetWins) {
  CpuAndMemoryByNode usage{{"a", {300, 900}}, {"b", {450, 400}}, {"c", {350, 350}}, {"d", {350, 350}},
                           {"nomem", {0, 0}}, {"nocpu", {0, 0}}, {"negcpu", {100, 100}}, {"negmem", {100, 100}}};
  constexpr int64_t MiB = 1'048'576;
  std::vector<NodeAmounts> listed{{"a", 1000, 1000 * MiB},    {"b", 1000, 1000 * MiB},     {"c", 1000, 1000 * MiB},
                                  {"d", 1000, 1000 * MiB},    {"nomem", 1000, 0},          {"nocpu", 0, 1000 * MiB},
                                  {"negcpu", -4000, 1000 * MiB}, {"negmem", 1000, -1000 * MiB}};
  struct Case {
    std::vector<std::string> nodes;
    std::string want;
  } cases[] = {
      {{"a", "b"}, "b"},              // 120 loses to 85
      {{"c", "d"}, "c"},              // 70 and 70: the first met
      {{"d", "c"}, "d"},
      {{"nomem", "a"}, "a"},          // no memory capacity: left out
      {{"nomem", "nocpu"}, ""},
      {{"negcpu", "negmem", "a"}, "a"},  // a negative capacity would score below 0 %: left out
      {{}, ""},
      {{"unknown"}, ""},
  };
  const NodeTable nodes(usage, listed);
  for (const auto& c : cases) EXPECT_EQ(pickTargetNode(c.nodes, nodes), c.want);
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
