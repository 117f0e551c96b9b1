#include "placement/placement.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace evenkeel::placement;

namespace {

constexpr int64_t Gi = 1LL << 30;

NodeState node(std::string name, int64_t cpuRequested, int64_t memoryRequested, int64_t ownerPods = 0) {
  return NodeState{.Name = std::move(name), .Allocatable = {4000, 16 * Gi}, .Requested = {cpuRequested, memoryRequested},
                   .NonZeroRequested = {cpuRequested, memoryRequested}, .Pods = 5, .OwnerPods = ownerPods};
}

}  // namespace

TEST(Placement, TolerationsMatchTaintsAsTheAPISays) {
  const Taint t{"dedicated", "db", "NoSchedule"};
  struct Case {
    Toleration toleration;
    bool tolerates;
  } cases[] = {
      {{"dedicated", "Equal", "db", "NoSchedule"}, true},
      {{"dedicated", "Equal", "web", "NoSchedule"}, false},  // another value
      {{"dedicated", "Exists", "", ""}, true},              // any value, any effect
      {{"", "Exists", "", ""}, true},                       // everything
      {{"", "Equal", "", ""}, false},                       // Equal needs the key
      {{"dedicated", "Equal", "db", "NoExecute"}, false},   // another effect
      {{"other", "Exists", "", "NoSchedule"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tolerates(c.toleration, t), c.tolerates) << c.toleration.Key << " " << c.toleration.Operator << " " << c.toleration.Effect;
  }
}

TEST(Placement, EachFilterRulesANodeOut) {
  const PodToPlace pod{.Requests = {500, 1 * Gi}};
  NodeState cordoned = node("cordoned", 0, 0);
  cordoned.Unschedulable = true;
  NodeState tainted = node("tainted", 0, 0);
  tainted.Taints = {{"dedicated", "db", "NoSchedule"}};
  NodeState evicting = node("evicting", 0, 0);
  evicting.Taints = {{"maintenance", "", "NoExecute"}};
  NodeState preferred = node("preferred", 0, 0);
  preferred.Taints = {{"spot", "", "PreferNoSchedule"}};  // scored, never filtered
  NodeState full = node("full", 0, 0);
  full.Pods = full.AllocatablePods;
  struct Case {
    NodeState node;
    PodToPlace pod;
    Filter filter;
  } cases[] = {
      {node("free", 0, 0), pod, Filter::Passed},
      {cordoned, pod, Filter::NodeUnschedulable},
      {cordoned, {.Requests = pod.Requests, .Tolerations = {{"node.kubernetes.io/unschedulable", "Exists", "", "NoSchedule"}}}, Filter::Passed},
      {tainted, pod, Filter::TaintToleration},
      {tainted, {.Requests = pod.Requests, .Tolerations = {{"dedicated", "Equal", "db", ""}}}, Filter::Passed},
      {evicting, pod, Filter::TaintToleration},
      {preferred, pod, Filter::Passed},
      {node("cpu", 3501, 0), pod, Filter::NodeResourcesFit},       // 1 m short
      {node("cpu-exact", 3500, 0), pod, Filter::Passed},            // exactly what is left
      {node("memory", 0, 15 * Gi + 1), pod, Filter::NodeResourcesFit},
      {full, pod, Filter::NodeResourcesFit},                        // no pod slot left
      {node("no-requests", 4000, 16 * Gi), {}, Filter::Passed},    // a pod asking nothing fits a full node
      {node("huge", 0, 0), {.Requests = {INT64_MAX, 0}}, Filter::NodeResourcesFit},
  };
  for (const auto& c : cases) EXPECT_EQ(filterNode(c.node, c.pod), c.filter) << c.node.Name;
}

TEST(Placement, ScoresAsComputedByHand) {
  // A pod of 500m / 1 GiB on 4-core, 16 GiB nodes.
  //   a: 1000m, 2 GiB requested. Fit: CPU 2500/4000 -> 62, memory 13/16 -> 81, mean 71.
  //      Balanced: shares 0.375 and 0.1875, deviation 0.09375 -> 90.
  //   b: 3000m, 2 GiB. Fit: 500/4000 -> 12 and 81 -> 46. Balanced: 0.875 and 0.1875 -> 65.
  //   c: as a, with 2 of the owner's pods and an untolerated PreferNoSchedule taint.
  // Spreading over 3 nodes: raw = pods * ln(5) + 2 = 2, 2, 5 -> 100 * (5 + 2 - raw) / 5 = 100, 100, 40.
  // Taint: counts 0, 0, 1 -> 100, 100, 0.
  const PodToPlace pod{.Requests = {500, 1 * Gi}};
  NodeState a = node("a", 1000, 2 * Gi), b = node("b", 3000, 2 * Gi), c = node("c", 1000, 2 * Gi, 2);
  c.Taints = {{"spot", "", "PreferNoSchedule"}};
  auto scores = scoreNodes({&a, &b, &c}, pod);
  ASSERT_EQ(scores.size(), 3u);
  struct Want {
    int64_t fit, balanced, taint, spread, total;
  } want[] = {{71, 90, 100, 100, 661}, {46, 65, 100, 100, 611}, {71, 90, 0, 40, 241}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(scores[i].Fit, want[i].fit) << i;
    EXPECT_EQ(scores[i].Balanced, want[i].balanced) << i;
    EXPECT_EQ(scores[i].Taint, want[i].taint) << i;
    EXPECT_EQ(scores[i].Spread, want[i].spread) << i;
    EXPECT_EQ(scores[i].total(), want[i].total) << i;
  }
  // Among every kind of node, the filtered ones take no part and a wins.
  NodeState cordoned = node("cordoned", 0, 0);
  cordoned.Unschedulable = true;
  std::mt19937_64 rng(7);
  auto placed = placePod({cordoned, c, b, node("cpu", 3800, 0), a}, pod, rng);
  ASSERT_TRUE(placed.Node);
  EXPECT_EQ(*placed.Node, 4u);
  EXPECT_EQ(placed.FilteredBy[static_cast<size_t>(Filter::NodeUnschedulable)], 1);
  EXPECT_EQ(placed.FilteredBy[static_cast<size_t>(Filter::NodeResourcesFit)], 1);
}

TEST(Placement, APodWithoutRequestsCountsTheDefaultsAndSkipsBalance) {
  // 100m of 4000m leaves 97 (97.5); 200 MiB of 16 GiB leaves 98 (98.8); mean 97.
  NodeState empty = node("empty", 0, 0);
  auto scores = scoreNodes({&empty}, PodToPlace{});
  EXPECT_EQ(scores[0].Fit, 97);
  EXPECT_EQ(scores[0].Balanced, 0);
  // Requests past the node's allocatable score 0 rather than wrapping.
  NodeState over = node("over", INT64_MAX, INT64_MAX);
  EXPECT_EQ(scoreNodes({&over}, PodToPlace{.Requests = {1, 1}})[0].Fit, 0);
}

TEST(Placement, TiesAreBrokenBySeedAndNothingFitsNowhere) {
  const PodToPlace pod{.Requests = {500, 1 * Gi}};
  std::vector<NodeState> twins{node("x", 1000, 2 * Gi), node("y", 1000, 2 * Gi)};
  std::set<size_t> chosen;
  for (uint64_t seed = 0; seed < 32; ++seed) {
    std::mt19937_64 rng(seed), again(seed);
    auto first = placePod(twins, pod, rng);
    ASSERT_TRUE(first.Node);
    EXPECT_EQ(first.Node, placePod(twins, pod, again).Node) << "the same seed, the same choice";
    chosen.insert(*first.Node);
  }
  EXPECT_EQ(chosen.size(), 2u);

  std::vector<NodeState> none{node("busy", 4000, 0)};
  none.push_back(node("cordoned", 0, 0));
  none.back().Unschedulable = true;
  std::mt19937_64 rng(1);
  EXPECT_FALSE(placePod(none, pod, rng).Node);
  EXPECT_EQ(unschedulableMessage(none, pod), "0/2 nodes are available: 1 Insufficient cpu, 1 node(s) were unschedulable.");
}

TEST(Placement, NaturalLogWithoutLibm) {
  for (uint64_t n = 1; n < 20000; n = n < 100 ? n + 1 : n * 3 / 2) {
    EXPECT_NEAR(evenkeel::placement::naturalLog(n), std::log(static_cast<double>(n)), 1e-12) << n;
  }
}
