// The plan on small clusters worked out by hand. Every node has 1000m and 1000 MiB (capacity and
// allocatable); thresholds 80/50; each pod asks for 100m and 100 MiB unless a case says otherwise
// and has an owner of its own, so that the scheduler's spreading weighs every node alike and the
// landing node follows the requests alone (LeastAllocated, the source cordoned).
#include "plan/plan.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../log_capture.hpp"

using namespace evenkeel;
using namespace evenkeel::plan;
using namespace std::chrono_literals;

namespace {

struct PodSpec {
  std::string name;
  std::string node;
  int64_t cpu = 0;              // measured millicores
  int64_t requestCPU = 100;     // millicores
  std::string ns = "shop";
  std::string ownerKind = "ReplicaSet";
  bool hostPath = false;
  uint64_t owner = 0;  // 0: an owner of its own
};

struct NodeSpec {
  std::string name;
  int64_t usedCPU = 0;
  bool cordoned = false;
  bool outsidePool = false;  // NODE_SELECTOR does not select it
};

PlanInput clusterOf(const std::vector<NodeSpec>& nodes, const std::vector<PodSpec>& pods, PassSettings settings = {}) {
  PlanInput in{.Settings = settings, .FromPass = 7, .Now = std::chrono::system_clock::time_point(1000h)};
  for (const auto& n : nodes) {
    in.Nodes.push_back({.Name = n.name, .Usage = {n.usedCPU, 500}, .Capacity = {1000, 1000},
                        .AllocatableCPUMilli = 1000, .AllocatableMemoryBytes = 1000LL << 20,
                        .HasMetrics = true, .HasCapacity = true, .Cordoned = n.cordoned,
                        .NotBalanced = n.outsidePool});
  }
  uint64_t owner = 1;
  for (const auto& p : pods) {
    uint32_t node = 0;
    while (in.Nodes[node].Name != p.node) ++node;
    in.addPod(p.ns, p.name,
              {.Node = node, .Running = true, .DaemonSet = p.ownerKind == "DaemonSet", .HostPath = p.hostPath,
               .OwnerHash = p.owner ? p.owner : 1000 + owner++, .Created = in.Now - 1h, .RequestCPUMilli = p.requestCPU,
               .RequestMemoryBytes = 100LL << 20, .CPUMilli = p.cpu, .MemoryBytes = 10LL << 20});
  }
  return in;
}

std::vector<std::string> movesOf(const Plan& plan) {
  std::vector<std::string> out;
  for (const auto& m : plan.Moves) {
    out.push_back(fmt::format("{}: {} {}->{} (target {}) {}%/{}%", m.Pass, m.Pod, m.From, m.To.empty() ? "-" : m.To,
                              m.Target, m.FromPercentAfter, m.ToPercentAfter));
  }
  return out;
}

PassSettings effective() {
  PassSettings s;
  s.podChoice = PodChoice::Effective;
  return s;
}

PassSettings severalAPass(int64_t n) {
  PassSettings s;
  s.moves.MaxMovesPerPass = n;
  s.moves.MaxCordonedPercent = 100;
  return s;
}

PassSettings guarded(PlacementMode mode) {
  PassSettings s;
  s.placement.Mode = mode;
  return s;
}

PassSettings targetFit() {
  PassSettings s;
  s.guards.TargetFit = true;
  return s;
}

struct Case {
  const char* what;
  PlanInput input;
  std::vector<std::string> moves;
  PlanEnd end;
  std::vector<std::string> stay;  // "node reason"
};

const char* reasonText(StayReason r) {
  switch (r) {
    case StayReason::NoEligiblePod: return "no-eligible-pod";
    case StayReason::NoRoom: return "no-room";
    case StayReason::MoveLimit: return "move-limit";
  }
  return "";
}

}  // namespace

TEST(Plan, SmallClustersByHand) {
  const std::vector<NodeSpec> threeNodes = {{"a", 900}, {"b", 200}, {"c", 400}};
  Case cases[] = {
      // b is the target (20 %) and, with 100m of requests against c's 300m, where the
      // scheduler puts the replacement too: a 90 -> 60, b 20 -> 50.
      {"first listed pod, one pass",
       clusterOf(threeNodes, {{"a1", "a", 300}, {"a2", "a", 200}, {"b1", "b"}, {"c1", "c"}, {"c2", "c"}, {"c3", "c"}}),
       {"1: a1 a->b (target b) 60%/50%"}, PlanEnd::Even, {}},
      // The smallest pod that ends the overload: a2 (a 75 %).
      {"effective choice", clusterOf(threeNodes, {{"a1", "a", 300}, {"a2", "a", 150}, {"b1", "b"}, {"c1", "c"}, {"c2", "c"}}, effective()),
       {"1: a2 a->b (target b) 75%/35%"}, PlanEnd::Even, {}},
      // 100 % with pods of 150m: two passes. The second names c (11 %, b is at 25 %), but b, with
      // 200m requested against c's 300m, is where the scheduler puts the replacement.
      {"two passes",
       clusterOf({{"a", 1000}, {"b", 100}, {"c", 110}},
                 {{"a1", "a", 150}, {"a2", "a", 150}, {"a3", "a", 150}, {"b1", "b"}, {"c1", "c"}, {"c2", "c"}, {"c3", "c"}}),
       {"1: a1 a->b (target b) 85%/25%", "2: a2 a->b (target c) 70%/40%"}, PlanEnd::Even, {}},
      // kube-system, a DaemonSet's and a host-path pod: nothing may move.
      {"no eligible pod",
       clusterOf(threeNodes, {{"s1", "a", 300, 100, "kube-system"}, {"d1", "a", 300, 100, "shop", "DaemonSet"},
                              {"h1", "a", 200, 100, "shop", "ReplicaSet", true}}),
       {}, PlanEnd::NoMove, {"a no-eligible-pod"}},
      // Target fit: 900m of requests fit on no node with 100m or more asked for already.
      {"no room with target fit", clusterOf(threeNodes, {{"a1", "a", 300, 901}, {"b1", "b"}, {"c1", "c"}}, targetFit()),
       {}, PlanEnd::NoMove, {"a no-room"}},
      {"no underloaded node", clusterOf({{"a", 900}, {"b", 600}}, {{"a1", "a", 300}}), {}, PlanEnd::NoUnderloaded, {"a no-room"}},
      // Two hot nodes, two cold ones, two moves a pass: one pass, one move off each source, each
      // aimed at a target of its own (d at 10 % first, then c). Both sources are cordoned while the
      // pass's moves run, and c holds 600m of requests against d's 200m, so the scheduler puts
      // both replacements on d: the plan says so (d 10 -> 40 -> 70 %).
      {"several moves a pass",
       clusterOf({{"a", 900}, {"b", 850}, {"c", 200}, {"d", 100}},
                 {{"a1", "a", 300}, {"b1", "b", 300}, {"c1", "c", 0, 200}, {"c2", "c", 0, 200}, {"c3", "c", 0, 200},
                  {"d1", "d"}, {"d2", "d"}},
                 severalAPass(2)),
       {"1: b1 b->d (target d) 55%/40%", "1: a1 a->d (target c) 60%/70%"}, PlanEnd::Even, {}},
      // b is outside the node pool: never the target, so c (40 %) is named; but the scheduler does
      // not know the pool, and b, with nothing requested, is where the replacement goes.
      {"a node outside the pool",
       clusterOf({{"a", 900}, {"b", 200, false, true}, {"c", 400}}, {{"a1", "a", 300}, {"c1", "c"}, {"c2", "c"}}),
       {"1: a1 a->b (target c) 60%/50%"}, PlanEnd::Even, {}},
      // c (30 %) is the target, but b, at 75 % with less requested, is where the scheduler puts the
      // replacement (b 75 -> 105 %, and the pods go back and forth from there: the test below).
      // The guard taints b, which the pod's 300m would take over, and its PreferNoSchedule,
      // weighed 3, sends the replacement to c.
      {"placement guarded",
       clusterOf({{"a", 900}, {"b", 750}, {"c", 300}}, {{"a1", "a", 300}, {"b1", "b"}, {"c1", "c"}, {"c2", "c"}, {"c3", "c"}},
                 guarded(PlacementMode::Guard)),
       {"1: a1 a->c (target c) 60%/60%"}, PlanEnd::Even, {}},
      // The only other node is cordoned: the replacement fits nowhere and its use is gone.
      {"fits nowhere", clusterOf({{"a", 900}, {"b", 200, true}}, {{"a1", "a", 300}}), {"1: a1 a->- (target b) 60%/0%"},
       PlanEnd::Even, {}},
  };
  for (auto& c : cases) {
    LogCapture log;
    Plan plan = simulate(c.input);
    EXPECT_EQ(movesOf(plan), c.moves) << c.what;
    EXPECT_EQ(plan.End, c.end) << c.what;
    std::vector<std::string> stay;
    for (const auto& s : plan.Stay) stay.push_back(s.Node + " " + reasonText(s.Reason));
    EXPECT_EQ(stay, c.stay) << c.what;
    EXPECT_EQ(plan.FromPass, 7u);
    EXPECT_EQ(plan.MinimumTime, 30s * plan.Passes) << c.what;
    EXPECT_TRUE(log.raw.empty()) << c.what << ": a plan writes no log line";
  }
}

TEST(Plan, UnguardedTheSchedulerPutsTheReplacementOnANodeItOverloads) {
  Plan plan = simulate(
      clusterOf({{"a", 900}, {"b", 750}, {"c", 300}}, {{"a1", "a", 300}, {"b1", "b"}, {"c1", "c"}, {"c2", "c"}, {"c3", "c"}}));
  ASSERT_FALSE(plan.Moves.empty());
  EXPECT_EQ(movesOf(plan)[0], "1: a1 a->b (target c) 60%/105%");
  EXPECT_EQ(plan.End, PlanEnd::MoveLimit);
}

TEST(Plan, SpreadAndTime) {
  Plan plan = simulate(clusterOf({{"a", 900}, {"b", 200}, {"c", 400}}, {{"a1", "a", 300}, {"b1", "b"}, {"c1", "c"}, {"c2", "c"}}));
  // 90, 20, 40: mean 50, variance 2600 / 3; then 60, 50, 40: variance 200 / 3.
  EXPECT_NEAR(plan.SpreadBefore, 29.439, 0.001);
  EXPECT_NEAR(plan.SpreadAfter, 8.165, 0.001);
  ASSERT_EQ(plan.Moves.size(), 1u);
  EXPECT_NEAR(plan.Moves[0].SpreadAfter, plan.SpreadAfter, 1e-9);
  EXPECT_EQ(plan.Passes, 1);
}

TEST(Plan, StopsAtOneHundredMoves) {
  // One big pod swings between the two nodes for ever: 90/10, then 10/90.
  Plan plan = simulate(clusterOf({{"a", 900}, {"b", 100}}, {{"big", "a", 800}}));
  EXPECT_EQ(plan.Moves.size(), moveLimit);
  EXPECT_EQ(plan.End, PlanEnd::MoveLimit);
  ASSERT_EQ(plan.Stay.size(), 1u);
  EXPECT_EQ(plan.Stay[0].Node, "a");  // an even number of moves: back where it was
  EXPECT_EQ(plan.Stay[0].Reason, StayReason::MoveLimit);
}

TEST(Plan, CooldownWaitsOutItsPauses) {
  // Two overloaded sources, one target c: after the first move c rests for 60 s, so the second
  // move waits a pass. System pods hold 500m of requests on a and b, so replacements go to c.
  PassSettings s;
  s.guards.MoveCooldown = 60s;
  Plan plan = simulate(clusterOf({{"a", 900}, {"b", 900}, {"c", 0}, {"d", 700}},
                                 {{"a1", "a", 200}, {"b1", "b", 200}, {"sa", "a", 0, 500, "kube-system"},
                                  {"sb", "b", 0, 500, "kube-system"}, {"d1", "d", 0, 300}},
                                 s));
  EXPECT_EQ(movesOf(plan).size(), 2u);
  ASSERT_EQ(plan.Moves.size(), 2u);
  EXPECT_EQ(plan.Moves[0].Pass, 1);
  EXPECT_EQ(plan.Moves[1].Pass, 3);
  EXPECT_EQ(plan.Moves[1].To, "c");
  EXPECT_EQ(plan.Passes, 3);
  EXPECT_EQ(plan.End, PlanEnd::Even);
}

TEST(Plan, AnOwnersRestIsWaitedOutWithoutAMoveCooldown) {
  // OWNER_COOLDOWN=600 alone: three pods of one owner on a node at 100 %. After the first move
  // (a at 90 %, still over) the owner rests 600 s, 20 pauses of 30 s: the second move comes 20
  // passes after the first, not in pass 2.
  PassSettings s;
  s.guards.OwnerCooldown = 600s;
  PodSpec p1{"w1", "a", 100}, p2{"w2", "a", 100}, p3{"w3", "a", 100};
  p1.owner = p2.owner = p3.owner = 7;
  Plan plan = simulate(clusterOf({{"a", 1000}, {"b", 100}, {"c", 100}}, {p1, p2, p3}, s));
  ASSERT_GE(plan.Moves.size(), 2u);
  EXPECT_EQ(plan.Moves[0].Pass, 1);
  EXPECT_EQ(plan.Moves[1].Pass, 21);
}

TEST(Plan, YoungPodsWaitForTheirAge) {
  // MIN_POD_AGE=60: the only pod is 10 s old at the snapshot, 40 s at the first pass, 70 s at
  // the second, which moves it.
  PassSettings s;
  s.guards.MinPodAge = 60s;
  PlanInput in = clusterOf({{"a", 900}, {"b", 100}}, {{"a1", "a", 300}}, s);
  in.Pods[0].Created = in.Now - 10s;
  Plan plan = simulate(in);
  ASSERT_EQ(plan.Moves.size(), 1u);
  EXPECT_EQ(plan.Moves[0].Pass, 2);
  EXPECT_EQ(plan.Passes, 2);
  EXPECT_EQ(plan.MinimumTime, 60s);
}
