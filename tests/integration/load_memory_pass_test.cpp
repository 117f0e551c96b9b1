// Passes with the load memory and the cooldown roles of a move: the replacement's node, the
// owner's own cooldown, hysteresis before a move and the count of undone moves.
#include "balance/load_memory.hpp"
#include "balance_fixture.hpp"

using namespace evenkeel;
using namespace std::chrono_literals;
using simcluster::SimNode;
using simcluster::SimPod;

namespace {

class Remembering : public Balance {
 protected:
  PassReport passWith(LoadMemory* memory) {
    const PassSettings settings{.cpuOverloadThreshold = 80,
                                .cpuUnderloadThreshold = 50,
                                .move = {.pollInterval = 40ms, .respawnTimeout = 2s, .cordon = {.retryPause = 5ms}},
                                .guards = guards};
    return balanceNodes(clientset, metrics, *bus, settings, held, recent, {}, memory);
  }
  // Makes `node` use 90 % of its core whatever its pods use.
  void overload(const std::string& node) {
    cluster->mutate([&](auto& nodes, auto& pods) {
      int64_t onIt = 0;
      for (const auto& p : pods) onIt += p.nodeName == node && p.phase == "Running" ? p.cpuMilli : 0;
      nodes[node].baseCPUMilli = 900 - onIt;
    });
  }
  // Moves web-1 off worker-1, then overloads worker-4 holding web-9 of the same owner and runs
  // a second pass; the number of moves made.
  size_t secondMoveOfTheOwner() {
    cluster->addNode(SimNode{.name = "worker-4", .cpuCapacity = "1", .baseCPUMilli = 600});
    addLoad({owned("web-1")});
    passWith(nullptr);
    if (bus->History().size() != 1u) return 0;
    cluster->addPod(on("worker-4", "web-9", "rs-web"));
    overload("worker-4");
    passWith(nullptr);
    return bus->History().size();
  }
  static SimPod on(std::string node, std::string name, std::string owner) {
    SimPod p = owned(std::move(name), std::move(owner));
    p.nodeName = std::move(node);
    return p;
  }
};

}  // namespace

// worker-2 is the named target but refuses the pod (a taint), so the replacement runs on
// worker-3: that node, not only the target, rests as a source for the cooldown.
TEST_F(Remembering, TheReplacementsNodeIsNoSourceWithinTheCooldown) {
  guards.MoveCooldown = 1h;
  cluster->mutate([](auto& nodes, auto&) {
    nodes["worker-2"].taints = {{.Key = "dedicated", .Value = "batch", .Effect = "NoSchedule"}};
  });
  addLoad({owned("web-1")});
  passWith(nullptr);
  ASSERT_EQ(bus->History().size(), 1u);
  ASSERT_EQ(bus->History()[0].ToNode, "worker-2");
  auto landed = [&] {
    for (const auto& p : cluster->pods())
      if (p.ns == "shop" && p.nodeName != "worker-1") return p.nodeName;
    return std::string();
  };
  ASSERT_EQ(landed(), "worker-3");

  // worker-3 now over the threshold with a pod of another owner beside the replacement, and an
  // idle worker-4 that could take it.
  cluster->addNode(SimNode{.name = "worker-4", .cpuCapacity = "1", .baseCPUMilli = 100});
  cluster->addPod(on("worker-3", "other-1", "rs-other"));
  overload("worker-3");
  auto rested = passWith(nullptr);
  EXPECT_EQ(rested.Outcome, PassOutcome::NoMovablePod);
  EXPECT_EQ(log.count("Skipping node worker-3 (moved within 1h0m0s)"), 1u);
  EXPECT_EQ(bus->History().size(), 1u);
}

// A second pod of the moved owner on a newly overloaded worker-4: the owner's rest is
// OWNER_COOLDOWN's, apart from the nodes' MOVE_COOLDOWN.
TEST_F(Remembering, OwnerCooldownRestsTheOwnerWithoutTheNodes) {
  guards.OwnerCooldown = 1h;
  EXPECT_EQ(secondMoveOfTheOwner(), 1u);
  EXPECT_EQ(log.count("Skipping pod shop/web-9 (owner moved within 1h0m0s)"), 1u);
  EXPECT_EQ(log.count("Not targeting node worker-2 (moved within 1h0m0s)"), 0u);
}

TEST_F(Remembering, OwnerCooldownOfZeroLetsTheOwnerMoveWhileTheNodesRest) {
  guards.MoveCooldown = 1h;
  guards.OwnerCooldown = 0s;
  EXPECT_EQ(secondMoveOfTheOwner(), 2u);
  EXPECT_EQ(log.count("Not targeting node worker-2 (moved within 1h0m0s)"), 1u);
  EXPECT_EQ(bus->History().back().ToNode, "worker-3");
}

TEST_F(Remembering, HysteresisHoldsTheFirstPassAndTheMoveIsCountedInTheReport) {
  Smoothing s;
  s.OverloadPasses = 2;
  LoadMemory memory(s);
  addLoad({owned("web-1")});
  auto first = passWith(&memory);
  EXPECT_EQ(first.Outcome, PassOutcome::NoOverloaded);
  EXPECT_EQ(log.count("Overloaded nodes: []"), 1u);
  const NodeLoad* w1 = nullptr;
  for (const auto& n : first.Nodes)
    if (n.Name == "worker-1") w1 = &n;
  ASSERT_TRUE(w1 && w1->onItsWay());
  EXPECT_EQ(w1->onItsWay()->Streak, 1);
  EXPECT_EQ(first.MovesUndone, 0);

  auto second = passWith(&memory);
  EXPECT_EQ(second.Outcome, PassOutcome::Moved);
  EXPECT_EQ(second.MovesUndone, 0);
  EXPECT_EQ(bus->History().size(), 1u);
}
