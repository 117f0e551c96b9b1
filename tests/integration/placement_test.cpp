// SOFT_TAINT and PLACEMENT against the simulated cluster and its default-scheduler model: the
// taint patch with conflicts, the soft taints of a pass, a move's guard, and what is left after
// a stop, a lost lease or a run killed mid-guard.
#include <thread>

#include "balance_fixture.hpp"
#include "cluster/node_taints.hpp"
#include "cluster/pods_view.hpp"

using namespace evenkeel;
using namespace std::chrono_literals;

namespace {

constexpr const char* installation = "evenkeel/test";

std::vector<std::string> oursOn(const simcluster::Cluster& c, const std::string& node) {
  std::vector<std::string> effects;
  const auto n = c.node(node);
  for (const auto& t : n->taints)
    if (t.Key == overloadTaintKey) effects.push_back(t.Effect);
  return effects;
}

using Effects = std::vector<std::string>;

class Placement : public Balance {
 protected:
  void SetUp() override {
    Balance::SetUp();
    marker = installation;
    // worker-4 overloaded too (85 %), worker-5 just below the threshold (78 %).
    cluster->addNode(simcluster::SimNode{.name = "worker-4", .cpuCapacity = "1", .baseCPUMilli = 850});
    cluster->addNode(simcluster::SimNode{.name = "worker-5", .cpuCapacity = "1", .baseCPUMilli = 780});
  }
  PassReport passWith(CordonCustody& custody, PlacementSettings placement, std::chrono::milliseconds respawn = 2s,
                      const PassWatch& watch = {}) {
    const PassSettings settings{.cpuOverloadThreshold = 80,
                                .cpuUnderloadThreshold = 50,
                                .move = {.pollInterval = 20ms, .respawnTimeout = respawn,
                                         .cordon = {.retryPause = 5ms, .marker = marker}},
                                .placement = placement};
    return balanceNodes(clientset, metrics, *bus, settings, custody, recent, watch);
  }
  size_t patches() const {
    size_t n = 0;
    for (const auto& r : server->requests()) n += r.method == "PATCH";
    return n;
  }
  static simcluster::SimPod pod(std::string name, int64_t cpu) {
    auto p = owned(std::move(name));
    p.cpuMilli = cpu;
    return p;
  }
};

}  // namespace

TEST_F(Placement, TheTaintPatchKeepsOtherTaintsAndIsTriedAgainOnAConflict) {
  cluster->mutate([](auto& nodes, auto&) {
    nodes["worker-1"].taints = {{"dedicated", "db", "NoSchedule"}, {"team", "a", "PreferNoSchedule"}};
  });
  server->addFault({.method = "PATCH", .pathPrefix = "/api/v1/nodes/worker-1", .status = 409,
                    .reason = "Conflict", .message = "the object has been modified", .times = 2});
  const TaintAsk on{.effect = preferNoSchedule, .on = true, .marker = installation};
  auto r = writeOverloadTaint(clientset, "worker-1", on, {.attempts = 5, .pause = 5ms});
  ASSERT_TRUE(r) << r.error().Message;
  EXPECT_EQ(*r, TaintWrite::Written);
  EXPECT_EQ(patches(), 3u);  // two conflicts, each read again
  auto node = *cluster->node("worker-1");
  ASSERT_EQ(node.taints.size(), 3u);
  EXPECT_EQ(node.taints[0].Key, "dedicated");
  EXPECT_EQ(node.taints[1].Key, "team");
  EXPECT_EQ(node.taints[2].Key, overloadTaintKey);
  EXPECT_EQ(node.annotations[taintMarkKey], installation);
  // Nothing to write twice; another installation's taint is not ours to lift.
  EXPECT_EQ(*writeOverloadTaint(clientset, "worker-1", on), TaintWrite::Unchanged);
  EXPECT_EQ(*writeOverloadTaint(clientset, "worker-1", {.effect = preferNoSchedule, .on = false, .marker = "evenkeel/other"}),
            TaintWrite::NotOurs);
  EXPECT_EQ(*writeOverloadTaint(clientset, "worker-1", {.effect = preferNoSchedule, .on = false, .marker = installation}),
            TaintWrite::Written);
  node = *cluster->node("worker-1");
  EXPECT_EQ(node.taints.size(), 2u);
  EXPECT_FALSE(node.annotations.contains(taintMarkKey));
  // Conflicts without end: a failure after the attempts.
  server->addFault({.method = "PATCH", .pathPrefix = "/api/v1/nodes/worker-1", .status = 409, .times = -1});
  EXPECT_FALSE(writeOverloadTaint(clientset, "worker-1", on, {.attempts = 3, .pause = 1ms}));
}

TEST_F(Placement, SoftTaintsFollowTheClassWritingOnlyOnChangesAndGoWhenStopped) {
  cluster->setDefaultPolicy({.recreate = false});
  addLoad({pod("web-1", 10), pod("web-2", 10)});
  const PlacementSettings soft{.SoftTaint = true, .SoftTaintMaxPercent = 100};
  auto report = passWith(held, soft, 100ms);
  EXPECT_EQ(oursOn(*cluster, "worker-1"), Effects{preferNoSchedule});
  EXPECT_EQ(oursOn(*cluster, "worker-4"), Effects{preferNoSchedule});
  EXPECT_TRUE(oursOn(*cluster, "worker-5").empty());
  EXPECT_EQ(held.taints().writes(), 2u);
  // The report marks them.
  for (const auto& n : report.Nodes) EXPECT_EQ(n.Taint, n.Name == "worker-1" || n.Name == "worker-4" ? preferNoSchedule : "") << n.Name;

  // Nothing changed: nothing written.
  size_t before = patches();
  (void)passWith(held, soft, 100ms);
  EXPECT_EQ(patches(), before);

  // worker-4 cools down: its taint goes, worker-1's stays.
  cluster->mutate([](auto& nodes, auto&) { nodes["worker-4"].baseCPUMilli = 400; });
  (void)passWith(held, soft, 100ms);
  EXPECT_TRUE(oursOn(*cluster, "worker-4").empty());
  EXPECT_EQ(oursOn(*cluster, "worker-1"), Effects{preferNoSchedule});
  EXPECT_EQ(patches(), before + 1);

  // At most SOFT_TAINT_MAX_PERCENT of the schedulable nodes: 20 % of 5 is one, the hottest.
  cluster->mutate([](auto& nodes, auto&) { nodes["worker-4"].baseCPUMilli = 950; });
  (void)passWith(held, {.SoftTaint = true, .SoftTaintMaxPercent = 20}, 100ms);
  EXPECT_EQ(oursOn(*cluster, "worker-4"), Effects{preferNoSchedule});
  EXPECT_TRUE(oursOn(*cluster, "worker-1").empty());

  held.stop(clientset, "Received SIGTERM");
  EXPECT_TRUE(oursOn(*cluster, "worker-4").empty());
  EXPECT_EQ(log.count("Removed taint evenkeel.io/overloaded:PreferNoSchedule from node worker-4"), 1u);
  EXPECT_FALSE(passWith(held, soft, 100ms).Move);  // stopped: nothing is tainted again
  EXPECT_TRUE(oursOn(*cluster, "worker-4").empty());
}

// Seen bound by listing the namespace, and through the pods view's watch as the service does.
TEST_F(Placement, TheGuardKeepsTheReplacementOffTheNodesItWouldOverloadUntilItIsBound) {
  auto view = std::make_shared<PodsView>(clientset, PodsViewOptions{.watchTimeoutSeconds = 1, .backoffInitial = 20ms});
  std::thread runner([view] { view->run(); });
  for (int i = 0; i < 500 && view->State().first != "synced"; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(view->State().first, "synced");
  const PassWatch viaView{.ownedPods = [view](const std::string& owner) { return view->PodsOwnedBy(owner); }};
  for (auto [mode, watch] : {std::pair{PlacementMode::Guard, PassWatch{}}, std::pair{PlacementMode::GuardStrict, PassWatch{}},
                             std::pair{PlacementMode::Guard, viaView}}) {
    const std::string effect = mode == PlacementMode::Guard ? preferNoSchedule : noSchedule;
    SCOPED_TRACE(effect + (watch.ownedPods ? " through the view" : " by listing"));
    std::string name = "web-" + effect + (watch.ownedPods ? "-v" : "");
    addLoad({pod(name, 30)});
    // Seen while the move runs: the guard's taints.
    std::set<std::string> seen;
    std::atomic<bool> done{false};
    std::thread watcher([&] {
      while (!done) {
        for (const char* n : {"worker-2", "worker-3", "worker-4", "worker-5"})
          if (!oursOn(*cluster, n).empty()) seen.insert(n);
        std::this_thread::sleep_for(1ms);
      }
    });
    auto report = passWith(held, {.Mode = mode}, 2s, watch);
    done = true;
    watcher.join();
    ASSERT_TRUE(report.Move);
    ASSERT_TRUE(report.Move->Guard);
    const GuardRecord& g = *report.Move->Guard;
    EXPECT_EQ(g.Effect, effect);
    // worker-4 is over already, worker-5 would be with 30m more (81 %); never the target (worker-2).
    EXPECT_EQ(g.Nodes, (std::vector<std::string>{"worker-4", "worker-5"}));
    EXPECT_EQ(g.Failed, 0);
    EXPECT_EQ(seen, (std::set<std::string>{"worker-4", "worker-5"}));
    EXPECT_TRUE(g.BoundNode == "worker-2" || g.BoundNode == "worker-3") << g.BoundNode;
    EXPECT_FALSE(g.StrictTimedOut);
    for (const char* n : {"worker-1", "worker-2", "worker-3", "worker-4", "worker-5"}) EXPECT_TRUE(oursOn(*cluster, n).empty()) << n;
    EXPECT_TRUE(held.taints().ledger().empty());
    // The replacement's pod: remove it so that the next mode moves its own.
    cluster->mutate([&](auto& nodes, auto& pods) {
      std::erase_if(pods, [](const auto& p) { return p.ns == "shop"; });
      nodes["worker-1"].baseCPUMilli = 900;
    });
  }
  view->stop();
  runner.join();
}

TEST_F(Placement, GuardStrictLiftsAfterItsTimeoutWhenTheReplacementFitsNowhere) {
  // Every node but the source is guarded or too small for the replacement's request.
  addLoad({pod("big", 30)});
  cluster->mutate([](auto& nodes, auto& pods) {
    for (auto& p : pods) p.cpuRequest = "900m";
    nodes["worker-2"].cpuAllocatable = "500m";
    nodes["worker-3"].cpuAllocatable = "500m";
  });
  auto report = passWith(held, {.Mode = PlacementMode::GuardStrict, .StrictTimeout = 300ms}, 1s);
  ASSERT_TRUE(report.Move);
  ASSERT_TRUE(report.Move->Guard);
  EXPECT_TRUE(report.Move->Guard->StrictTimedOut);
  EXPECT_EQ(report.Move->Guard->BoundNode, "");
  EXPECT_EQ(log.count("Placement guard lifted after 300ms: the replacement is not bound"), 1u);
  for (const char* n : {"worker-4", "worker-5"}) EXPECT_TRUE(oursOn(*cluster, n).empty()) << n;
}

// A run killed mid-guard (its custody simply dropped): the next run lifts what it left, keeping
// only SOFT_TAINT's taint on a node overloaded now.
TEST_F(Placement, ARestartLeavesNoTaintOfOursUnlessTheNodeIsOverloadedNow) {
  cluster->setDefaultPolicy({.recreate = false});
  for (bool soft : {false, true}) {
    SCOPED_TRACE(soft);
    {
      auto killed = std::make_unique<CordonCustody>("replica-a");
      const CordonTimings t{.retryPause = 5ms, .marker = installation};
      ASSERT_TRUE(killed->taints().place(clientset, "worker-4", preferNoSchedule, TaintCustody::Soft, t));
      ASSERT_TRUE(killed->taints().place(clientset, "worker-3", preferNoSchedule, TaintCustody::Soft, t));
      ASSERT_TRUE(killed->taints().place(clientset, "worker-5", noSchedule, TaintCustody::Guard, t));
      // Killed: never stopped. Its end lifts nothing, as a custody ends only with the process.
    }
    // Somebody else's taint of our key stays.
    cluster->mutate([](auto& nodes, auto&) {
      nodes["worker-2"].taints = {{overloadTaintKey, "true", "PreferNoSchedule"}};
      nodes["worker-2"].annotations[taintMarkKey] = "evenkeel/other";
    });
    CordonCustody restarted("replica-b");
    restarted.taints().keepSoftLeftovers(soft);
    const size_t before = patches();
    (void)passWith(restarted, {.SoftTaint = soft}, 100ms);
    // worker-4 is overloaded now: with SOFT_TAINT its taint is kept, not lifted and put back.
    EXPECT_EQ(oursOn(*cluster, "worker-4"), soft ? Effects{preferNoSchedule} : Effects{});
    EXPECT_EQ(patches() - before, soft ? 2u : 3u);
    EXPECT_TRUE(oursOn(*cluster, "worker-3").empty());
    EXPECT_TRUE(oursOn(*cluster, "worker-5").empty());
    EXPECT_EQ(oursOn(*cluster, "worker-2"), Effects{preferNoSchedule});
    restarted.stop(clientset, "Received SIGTERM");
    EXPECT_TRUE(oursOn(*cluster, "worker-4").empty());
  }
}

TEST_F(Placement, ALostLeaseLiftsTheTaintsAndAFailedLiftIsTriedAgain) {
  CordonCustody electing("replica-a", 0ms, [] { return true; });
  electing.startLeading(std::chrono::steady_clock::now() + 1h, "");
  addLoad({pod("web-1", 10)});
  cluster->setDefaultPolicy({.recreate = false});
  (void)passWith(electing, {.SoftTaint = true}, 100ms);
  ASSERT_EQ(oursOn(*cluster, "worker-1"), Effects{preferNoSchedule});
  ASSERT_EQ(oursOn(*cluster, "worker-4"), Effects{preferNoSchedule});
  // worker-1's lift fails and the pause after it takes the time left for worker-4's: both go into
  // the ledger, and the next pass lifts them.
  server->addFault({.method = "PATCH", .pathPrefix = "/api/v1/nodes/worker-1", .status = 500, .times = 1});
  electing.revoke(clientset, "Lost the lease", std::chrono::steady_clock::now() + 50ms);
  EXPECT_EQ(oursOn(*cluster, "worker-1"), Effects{preferNoSchedule});
  EXPECT_EQ(electing.taints().ledger(), (std::vector<std::string>{"worker-1", "worker-4"}));
  EXPECT_FALSE(passWith(electing, {.SoftTaint = true}, 100ms).Move);  // not leading: nothing placed
  electing.liftLeftovers(clientset, {.retryPause = 5ms, .marker = installation});
  EXPECT_TRUE(oursOn(*cluster, "worker-1").empty());
  EXPECT_TRUE(oursOn(*cluster, "worker-4").empty());
  EXPECT_TRUE(electing.taints().ledger().empty());
}

// A patch that took effect unanswered, and the place failed after it: the ledger lifts the taint
// at the next pass's start. (A second attempt that can read finds the taint and holds it.)
TEST_F(Placement, APlaceWhoseAnswerWasLostIsLiftedByTheLedger) {
  const CordonTimings t{.retryPause = 1ms, .attempts = 2, .marker = installation};
  // The patch lands unanswered, then the read before the second attempt fails.
  server->addFault({.method = "PATCH", .pathPrefix = "/api/v1/nodes/worker-3", .status = 500, .times = 1, .applied = true});
  server->addFault({.method = "GET", .pathPrefix = "/api/v1/nodes/worker-3", .skip = 1, .status = 500, .times = 1});
  EXPECT_FALSE(held.taints().place(clientset, "worker-3", preferNoSchedule, TaintCustody::Guard, t));
  EXPECT_EQ(oursOn(*cluster, "worker-3"), Effects{preferNoSchedule});
  EXPECT_EQ(held.taints().ledger(), std::vector<std::string>{"worker-3"});
  held.liftLeftovers(clientset, t);
  EXPECT_TRUE(oursOn(*cluster, "worker-3").empty());
  EXPECT_TRUE(held.taints().ledger().empty());
}

// Moves at once may guard the same node: the taint stays until the last of them lifts its guard,
// and a soft taint of the node outlasts both.
TEST_F(Placement, ATaintGuardedByTwoMovesGoesWithTheLastOfThem) {
  const CordonTimings t{.retryPause = 5ms, .marker = installation};
  ASSERT_TRUE(held.taints().place(clientset, "worker-5", preferNoSchedule, TaintCustody::Guard, t));
  ASSERT_TRUE(held.taints().place(clientset, "worker-5", preferNoSchedule, TaintCustody::Guard, t));
  EXPECT_EQ(*held.taints().lift(clientset, "worker-5", preferNoSchedule, TaintCustody::Guard, t), TaintWrite::Unchanged);
  EXPECT_EQ(oursOn(*cluster, "worker-5"), Effects{preferNoSchedule});
  EXPECT_EQ(*held.taints().lift(clientset, "worker-5", preferNoSchedule, TaintCustody::Guard, t), TaintWrite::Written);
  EXPECT_TRUE(oursOn(*cluster, "worker-5").empty());

  ASSERT_TRUE(held.taints().place(clientset, "worker-4", preferNoSchedule, TaintCustody::Soft, t));
  ASSERT_TRUE(held.taints().place(clientset, "worker-4", preferNoSchedule, TaintCustody::Guard, t));
  ASSERT_TRUE(held.taints().place(clientset, "worker-4", preferNoSchedule, TaintCustody::Guard, t));
  (void)held.taints().lift(clientset, "worker-4", preferNoSchedule, TaintCustody::Guard, t);
  (void)held.taints().lift(clientset, "worker-4", preferNoSchedule, TaintCustody::Guard, t);
  EXPECT_EQ(oursOn(*cluster, "worker-4"), Effects{preferNoSchedule}) << "still held for the node's own load";
  EXPECT_EQ(held.taints().writes(), 3u);  // worker-5 on and off, worker-4 on
}
