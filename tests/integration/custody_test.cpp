// The custody's lifts against the simulated cluster: a lift leaves alone a cordon that is not its
// hold's, a node that is gone leaves the ledger, and the leftovers lifted at start are exactly
// the installation's, marked the way this version or an earlier one marks them.
#include <thread>

#include "balance_fixture.hpp"

using namespace evenkeel;
using namespace std::chrono_literals;

namespace {

constexpr const char* installation = "evenkeel/test";
const std::string notOurs = "Left node worker-1 cordoned: its cordon is not this hold's to lift";

std::string markOf(const simcluster::Cluster& c, const std::string& node) {
  auto n = c.node(node);
  auto it = n->annotations.find(cordonMarkKey);
  return it == n->annotations.end() ? "" : it->second;
}

}  // namespace

// While the move waits for its replacement, somebody changes worker-1's cordon mark.
TEST_F(Balance, AMovesUncordonLiftsOnlyItsOwnHoldsCordon) {
  struct Case {
    const char* name;
    std::function<void(std::map<std::string, std::string>&)> edit;
    bool endsSchedulable;
  } cases[] = {
      {"untouched", [](auto&) {}, true},
      {"markRemoved", [](auto& a) { a.erase(cordonMarkKey); }, false},  // taken over by hand
      {"anotherReplicasMark", [](auto& a) { a[cordonMarkKey] = "evenkeel/test@replica-b/0badf00d-1"; }, false},
  };
  marker = installation;
  cluster->setDefaultPolicy({.recreate = false});  // the move waits its whole respawn timeout
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cluster->mutate([](auto& nodes, auto&) { nodes["worker-1"].unschedulable = false; nodes["worker-1"].annotations.clear(); });
    addLoad({owned(std::string("web-") + c.name)});
    log.clear();
    std::thread editor([&] {
      for (int i = 0; i < 3000 && !cluster->node("worker-1")->unschedulable; ++i) std::this_thread::sleep_for(2ms);
      EXPECT_TRUE(markOf(*cluster, "worker-1").starts_with("evenkeel/test@replica-a/")) << markOf(*cluster, "worker-1");
      cluster->mutate([&](auto& nodes, auto&) { c.edit(nodes["worker-1"].annotations); });
    });
    pass(500ms);
    editor.join();
    EXPECT_EQ(!cluster->node("worker-1")->unschedulable, c.endsSchedulable);
    EXPECT_EQ(log.count("Succesfuly uncordoned node worker-1"), c.endsSchedulable ? 1u : 0u);
    EXPECT_EQ(log.count(notOurs), c.endsSchedulable ? 0u : 1u);
    EXPECT_EQ(log.count("About to emit PodMoveEvent"), 1u);
    EXPECT_TRUE(held.leftCordoned().empty());  // nothing of ours is left to lift
  }
}

// A node cordoned before the move: it ends schedulable as without marks, unless its cordon is
// another replica's.
TEST_F(Balance, ANodeCordonedBeforeTheMoveEndsSchedulableUnlessAnotherReplicaHoldsIt) {
  marker = installation;
  for (const char* mark : {"", "evenkeel/test@replica-b/0badf00d-1"}) {
    SCOPED_TRACE(mark);
    cluster->mutate([&](auto& nodes, auto&) {
      nodes["worker-1"].unschedulable = true;
      nodes["worker-1"].annotations.clear();
      if (*mark) nodes["worker-1"].annotations[cordonMarkKey] = mark;
    });
    addLoad({owned(std::string("web-") + (*mark ? "b" : "a"))});
    log.clear();
    pass();
    EXPECT_EQ(log.count("Succesfully cordoned node worker-1"), 1u);
    EXPECT_EQ(cluster->node("worker-1")->unschedulable, *mark != '\0');
    EXPECT_EQ(markOf(*cluster, "worker-1"), mark);
  }
}

// Stopped, or its lease lost, while a move holds worker-1, whose mark somebody changed meanwhile.
TEST_F(Balance, StopAndALostLeaseLiftOnlyTheirOwnHoldsCordon) {
  const CordonTimings t{.retryPause = 5ms, .marker = installation};
  for (bool changed : {false, true}) {
    for (bool signal : {true, false}) {
      SCOPED_TRACE(std::string(changed ? "changed" : "ours") + (signal ? " stop" : " revoke"));
      CordonCustody custody("replica-a", 1s, [] { return true; });
      custody.startLeading(CordonCustody::Clock::now() + 1h, "");
      cluster->mutate([](auto& nodes, auto&) { nodes["worker-1"].unschedulable = false; nodes["worker-1"].annotations.clear(); });
      ASSERT_TRUE(custody.hold("worker-1", t));
      ASSERT_TRUE(custody.cordon(clientset, t));
      if (changed) cluster->mutate([](auto& nodes, auto&) { nodes["worker-1"].annotations[cordonMarkKey] = "evenkeel/test"; });
      log.clear();
      if (signal) {
        EXPECT_EQ(custody.stop(clientset, "Received SIGTERM"), std::nullopt);
      } else {
        custody.revoke(clientset, "Lost lease ops/evenkeel: the lease is held by replica-b", CordonCustody::Clock::now() + 5s);
      }
      const std::string first = signal ? "Received SIGTERM, uncordoning node worker-1 before exit"
                                       : "Lost lease ops/evenkeel: the lease is held by replica-b, uncordoning node worker-1";
      EXPECT_EQ(log.all(), (std::vector<std::string>{first, changed ? notOurs : "Succesfuly uncordoned node worker-1"}));
      EXPECT_EQ(cluster->node("worker-1")->unschedulable, changed);
      EXPECT_FALSE(custody.keeps());
      // The move, when it comes to its own lift, finds the cordon taken and leaves it.
      EXPECT_EQ(custody.lift(clientset, t, CordonCustody::Lift::Done), std::nullopt);
    }
  }
}

// With several moves under way, stop and a lost lease lift every cordon held, in one line each
// naming all the nodes; each move then finds its cordon taken.
TEST_F(Balance, StopAndALostLeaseLiftEveryHeldCordon) {
  const CordonTimings t{.retryPause = 5ms, .marker = installation};
  const std::vector<std::string> nodes{"worker-1", "worker-2", "worker-3"};
  for (bool signal : {true, false}) {
    SCOPED_TRACE(signal ? "stop" : "revoke");
    CordonCustody custody("replica-a", 1s, [] { return true; });
    custody.allowHolds(nodes.size());
    custody.startLeading(CordonCustody::Clock::now() + 1h, "");
    for (const auto& n : nodes) {
      ASSERT_TRUE(custody.hold(n, t));
      ASSERT_TRUE(custody.cordon(clientset, t, n));
      ASSERT_TRUE(cluster->node(n)->unschedulable);
    }
    log.clear();
    if (signal) {
      EXPECT_EQ(custody.stop(clientset, "Received SIGTERM"), std::nullopt);
    } else {
      custody.revoke(clientset, "Lost lease ops/evenkeel", CordonCustody::Clock::now() + 5s);
    }
    const std::string first = signal ? "Received SIGTERM, uncordoning nodes [worker-1 worker-2 worker-3] before exit"
                                     : "Lost lease ops/evenkeel, uncordoning nodes [worker-1 worker-2 worker-3]";
    EXPECT_EQ(log.all(), (std::vector<std::string>{first, "Succesfuly uncordoned node worker-1",
                                                   "Succesfuly uncordoned node worker-2", "Succesfuly uncordoned node worker-3"}));
    for (const auto& n : nodes) {
      EXPECT_FALSE(cluster->node(n)->unschedulable) << n;
      EXPECT_FALSE(custody.keeps(n));
      EXPECT_EQ(custody.lift(clientset, t, CordonCustody::Lift::Done, n), std::nullopt);
    }
    EXPECT_EQ(custody.cordonsKept(), 0u);
  }
}

// A node in the ledger that is deleted meanwhile leaves it at the next try: one read, no line.
TEST_F(Balance, ADeletedNodeLeavesTheLedger) {
  marker = installation;
  addLoad({owned("web-1")});
  server->addFault({.method = "PUT", .pathPrefix = "/api/v1/nodes/worker-1", .exact = true, .skip = 1, .status = 409,
                    .reason = "Conflict", .message = "the object has been modified", .times = 5});
  pass();
  ASSERT_EQ(held.leftCordoned(), std::vector<std::string>{"worker-1"});
  cluster->mutate([](auto& nodes, auto& pods) {
    nodes.erase("worker-1");
    std::erase_if(pods, [](const auto& p) { return p.nodeName == "worker-1"; });
  });
  log.clear();
  server->clearRequests();
  held.liftLeftovers(clientset, {.retryPause = 5ms, .marker = installation});
  EXPECT_TRUE(held.leftCordoned().empty());
  EXPECT_TRUE(log.all().empty()) << ::testing::PrintToString(log.all());
  EXPECT_EQ(calls(), std::vector<std::string>{"GET /api/v1/nodes/worker-1"});
}

// At start the custody lifts every cordon its installation marked, in this version's form or
// the bare form of earlier ones, and no other.
TEST_F(Balance, AtStartTheInstallationsLeftoversAreLiftedAndNoOthers) {
  struct Node {
    const char* name;
    const char* mark;
    bool lifted;
  } nodes[] = {
      {"worker-1", "evenkeel/test", true},                       // an earlier version's
      {"worker-2", "evenkeel/test@replica-x/0badf00d-3", true},  // a replica that is gone
      {"worker-3", "evenkeel/other@replica-a/0badf00d-1", false},  // another installation's
      {"worker-4", "evenkeel/test-2@replica-a/0badf00d-1", false},
      {"worker-5", "", false},  // somebody's cordon without a mark
  };
  cluster->mutate([&](auto& all, auto&) {
    for (const auto& n : nodes) {
      all[n.name].name = n.name;
      all[n.name].cpuCapacity = "1";
      all[n.name].unschedulable = true;
      if (*n.mark) all[n.name].annotations[cordonMarkKey] = n.mark;
    }
  });
  held.liftLeftovers(clientset, {.retryPause = 5ms, .marker = installation});
  for (const auto& n : nodes) {
    SCOPED_TRACE(n.name);
    EXPECT_EQ(cluster->node(n.name)->unschedulable, !n.lifted);
    EXPECT_EQ(log.count(std::string("Uncordoned node ") + n.name + ", left cordoned by an earlier run of this service"),
              n.lifted ? 1u : 0u);
  }
  // Once only: the next pass does not look again.
  server->clearRequests();
  held.liftLeftovers(clientset, {.retryPause = 5ms, .marker = installation});
  EXPECT_TRUE(calls().empty());
}
