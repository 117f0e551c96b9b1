// Each guard rail on its own against a small simulated cluster: what the pass logs, what it
// writes to the API, and what it records. With every rail off the pass tests elsewhere hold.
#include <functional>

#include "balance_fixture.hpp"
#include "metrics/service_metrics.hpp"

using namespace evenkeel;
using namespace std::chrono_literals;
using simcluster::SimBudget;
using simcluster::SimNode;
using simcluster::SimPod;

// Runs a table of cases through one parameterized test, then a separate test of several passes for
// the cooldown. A case's arrange step loads pods and sets a rail through the fixture; the test
// body runs one pass and compares its report, log lines, write requests and move history with the
// row. A row may end with a step of its own, which can run further passes, so the shared checks
// come before it. The class is declared ahead because the callbacks in a row take the fixture by
// reference, while the fixture is itself parameterized by the row type.
class GuardRailPass;

namespace {

struct GuardCase {
  // Becomes part of the test's name, so it must be unique in the table and hold nothing but
  // letters, digits and underscores.
  const char* name;
  std::function<void(GuardRailPass&)> arrange;  // pods, budgets, the rail
  // Counted after the first pass and before also runs, so a line that also causes to be logged
  // again does not spoil the count.
  std::vector<std::string> lines;                     // each logged exactly once
  std::vector<std::string> writes;                    // every non-GET request, in order
  // With nullptr the test wants an empty history and does not read toNode.
  const char* movedPod;                               // the recorded move, or nullptr for none
  const char* toNode;
  // Must point at a member even in a row about something else, because the test dereferences it
  // unconditionally; such rows name a counter and expect 0.
  int64_t SkipCounts::*counted;  // the report's count of the rail's skips
  int64_t count;
  std::function<void(GuardRailPass&)> also = {};
};

}  // namespace

// The rows' callbacks are plain lambdas, not members, so the using declarations make public what
// they need from Balance.
class GuardRailPass : public Balance, public ::testing::WithParamInterface<GuardCase> {
 public:
  using Balance::addLoad;
  using Balance::cluster;
  using Balance::guards;
  using Balance::log;
  using Balance::owned;
  using Balance::pass;
  using Balance::server;
};

namespace {

// Stays above cases: both are built at start-up in the order they are defined, and the rows
// concatenate this string.
const std::string podsPath = "/api/v1/namespaces/shop/pods/";

// Replaces the whole label map of its own copy, so labels set earlier are lost.
SimPod labelled(SimPod p, std::string app) {
  p.labels = {{"app", std::move(app)}};
  return p;
}

// A fixed uid lets a row compare a request body, which carries the uid as a precondition, with a
// literal string.
SimPod withUID(SimPod p, std::string uid) {
  p.uid = std::move(uid);
  return p;
}

const GuardCase cases[] = {
    {"DryRunWritesNothing",
     [](GuardRailPass& t) {
       t.addLoad({t.owned("web-1")});
       t.guards.DryRun = true;
     },
     {"Dry run: would move shop/web-1 from worker-1 to worker-2"},
     {},
     nullptr,
     nullptr,
     &SkipCounts::NoTarget,
     0,
     [](GuardRailPass& t) {
       EXPECT_EQ(t.log.count("Rescheduling pod shop/web-1 from worker-1 to worker-2"), 0u);
       auto again = t.pass();  // what the report shows
       EXPECT_EQ(again.Outcome, PassOutcome::DryRun);
       // Leaves the lambda on failure, before the empty optional would be dereferenced below.
       ASSERT_TRUE(again.WouldMove);
       EXPECT_EQ(again.WouldMove->Pod, "web-1");
       EXPECT_EQ(again.WouldMove->ToNode, "worker-2");
       EXPECT_FALSE(again.Move);
     }},

    {"EvictionRefusedByABudgetUncordonsAndTriesTheNextPod",
     [](GuardRailPass& t) {
       // web-1 is the one pod the budget matches, so evicting it would leave 1 - 1 = 0 available
       // where 1 is required. web-2 has no such label and goes through. The six writes below are
       // therefore cordon, evict, uncordon, once for each pod.
       t.addLoad({withUID(labelled(t.owned("web-1", "rs-a"), "guarded"), "uid-1"), t.owned("web-2")});
       t.cluster->addBudget(SimBudget{.ns = "shop", .name = "guarded", .matchLabels = {{"app", "guarded"}}, .minAvailable = "1"});
       t.guards.Method = MoveMethod::Evict;
     },
     {"Skipping pod shop/web-1 (disruption budget): Cannot evict pod as it would violate the pod's disruption budget.",
      "Evicted pod web-2"},
     {"PUT /api/v1/nodes/worker-1", "POST " + podsPath + "web-1/eviction", "PUT /api/v1/nodes/worker-1",
      "PUT /api/v1/nodes/worker-1", "POST " + podsPath + "web-2/eviction", "PUT /api/v1/nodes/worker-1"},
     "web-2",
     "worker-2",
     &SkipCounts::DisruptionBudget,
     1,
     [](GuardRailPass& t) {
       EXPECT_FALSE(t.cluster->node("worker-1")->unschedulable);
       // The scrape counts the skip by its rule.
       EXPECT_NE(metrics::renderServiceMetrics().find(R"(evenkeel_pass_skips_total{rule="disruptionBudget"} )"), std::string::npos);
       auto reqs = t.server->requests();
       // Finds the first POST, the refused eviction of web-1; web-2's comes later.
       auto eviction = std::find_if(reqs.begin(), reqs.end(), [](const auto& r) { return r.method == "POST"; });
       ASSERT_NE(eviction, reqs.end());
       // Compared byte for byte, so field order counts. The grace period of 0 is there because
       // this row leaves Grace at its default; compare the delete body in the next row.
       EXPECT_EQ(eviction->body,
                 R"({"kind":"Eviction","apiVersion":"policy/v1","metadata":{"name":"web-1","namespace":"shop"},)"
                 R"("deleteOptions":{"kind":"DeleteOptions","apiVersion":"v1","gracePeriodSeconds":0,"preconditions":{"uid":"uid-1"}}})");
     }},

    {"PodGracePeriodLeavesThePodTerminating",
     [](GuardRailPass& t) {
       t.addLoad({withUID(t.owned("web-1"), "uid-1")});
       t.guards.Grace = GracePeriod::Pod;
     },
     {"Deleted pod web-1"},
     {"PUT /api/v1/nodes/worker-1", "DELETE " + podsPath + "web-1", "PUT /api/v1/nodes/worker-1"},
     "web-1",
     "worker-2",
     &SkipCounts::Terminating,
     0,
     [](GuardRailPass& t) {
       auto reqs = t.server->requests();
       auto del = std::find_if(reqs.begin(), reqs.end(), [](const auto& r) { return r.method == "DELETE"; });
       ASSERT_NE(del, reqs.end());
       // No gracePeriodSeconds here: left out, the API server applies the pod's own period.
       EXPECT_EQ(del->body, R"({"kind":"DeleteOptions","apiVersion":"v1","preconditions":{"uid":"uid-1"}})");
       auto pods = t.cluster->pods();
       auto old = std::find_if(pods.begin(), pods.end(), [](const SimPod& p) { return p.name == "web-1"; });
       ASSERT_NE(old, pods.end()) << "gone before its 30 s grace period";
       EXPECT_TRUE(old->deletionTimestamp.has_value());
       // The next pass does not take a pod that is already on its way out.
       auto next = t.pass();
       EXPECT_EQ(t.log.count("Skipping pod shop/web-1 (terminating)"), 1u);
       EXPECT_EQ(next.Skipped.Terminating, 1);
     }},

    {"PodsWithoutOwnerArePassedOver",
     [](GuardRailPass& t) {
       // The bare pod stands first because the walk ends with the first pod moved; after web-1 it
       // would not be reached and no skip would be counted.
       t.addLoad({SimPod{.ns = "shop", .name = "bare", .cpuMilli = 10}, t.owned("web-1")});
       t.guards.SkipUnownedPods = true;
     },
     {"Skipping pod shop/bare (no owner)"},
     {"PUT /api/v1/nodes/worker-1", "DELETE " + podsPath + "web-1", "PUT /api/v1/nodes/worker-1"},
     "web-1",
     "worker-2",
     &SkipCounts::NoOwner,
     1},

    {"YoungPodsArePassedOver",
     [](GuardRailPass& t) {
       SimPod old = t.owned("old");
       old.created = std::chrono::system_clock::now() - 2h;
       t.addLoad({t.owned("young"), old});
       t.guards.MinPodAge = 1h;
     },
     {"Skipping pod shop/young (younger than 1h0m0s)"},
     {"PUT /api/v1/nodes/worker-1", "DELETE " + podsPath + "old", "PUT /api/v1/nodes/worker-1"},
     "old",
     "worker-2",
     &SkipCounts::TooYoung,
     1},

    {"TargetFitTakesTheBestTargetWithRoom",
     [](GuardRailPass& t) {
       // worker-2, the emptiest by usage, has its CPU requested all but 50m.
       t.cluster->addPod(SimPod{.ns = "shop", .name = "filler", .nodeName = "worker-2",
                                .owners = {{.kind = "ReplicaSet", .uid = "rs-fill"}}, .cpuMilli = 0, .cpuRequest = "950m"});
       SimPod big = t.owned("big");
       big.cpuRequest = "2";  // fits nowhere
       SimPod hot = t.owned("hot");
       hot.cpuMilli = 400;  // would lift worker-3 (45 %) to 85 %
       // Both misfits come before web-1 so that each is tried and counted, which gives the 2
       // below.
       t.addLoad({big, hot, t.owned("web-1")});
       t.guards.TargetFit = true;
     },
     {"Skipping pod shop/big (no target fits)", "Skipping pod shop/hot (no target fits)",
      "Rescheduling pod shop/web-1 from worker-1 to worker-3"},
     {"PUT /api/v1/nodes/worker-1", "DELETE " + podsPath + "web-1", "PUT /api/v1/nodes/worker-1"},
     "web-1",
     "worker-3",
     &SkipCounts::NoFit,
     2,
     [](GuardRailPass& t) {
       // The filler sits on worker-2, a node that is not being relieved, so it must not be
       // considered at all.
       EXPECT_EQ(t.log.count("Skipping pod shop/filler (no target fits)"), 0u);
       // Pod metrics were asked once, for the namespace of the candidates.
       size_t metricCalls = 0;
       for (const auto& r : t.server->requests()) metricCalls += r.target == "/apis/metrics.k8s.io/v1beta1/namespaces/shop/pods";
       EXPECT_EQ(metricCalls, 1u);
     }},
};

}  // namespace

TEST_P(GuardRailPass, OnItsOwn) {
  const GuardCase& c = GetParam();
  c.arrange(*this);
  auto report = pass();
  EXPECT_EQ(report.Skipped.*c.counted, c.count);
  for (const auto& line : c.lines) EXPECT_EQ(log.count(line), 1u) << line;
  // Read before also, whose extra passes may add writes.
  EXPECT_EQ(writes(), c.writes);
  auto history = bus->History();
  if (c.movedPod) {
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].Pod, c.movedPod);
    EXPECT_EQ(history[0].ToNode, c.toNode);
    EXPECT_EQ(report.Outcome, PassOutcome::Moved);
  } else {
    EXPECT_TRUE(history.empty());
  }
  if (c.also) c.also(*this);
}

INSTANTIATE_TEST_SUITE_P(EachRail, GuardRailPass, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two passes: the first move rests its nodes and its owner for the cooldown.
TEST_F(Balance, CooldownRestsTheNodesAndTheOwnerOfAMove) {
  guards.MoveCooldown = 1h;
  // At 600m of 1 CPU, 60 %, worker-4 takes no part in the first move.
  cluster->addNode(SimNode{.name = "worker-4", .cpuCapacity = "1", .baseCPUMilli = 600});
  addLoad({owned("web-1")});
  pass();
  ASSERT_EQ(bus->History().size(), 1u);
  EXPECT_EQ(bus->History()[0].ToNode, "worker-2");

  // Now worker-4 is overloaded too, with a pod of the moved owner only: nothing may move.
  auto overload4 = [&] {
    cluster->mutate([](auto& nodes, auto& pods) {
      int64_t onIt = 0;
      for (const auto& p : pods) onIt += p.nodeName == "worker-4" && p.phase == "Running" ? p.cpuMilli : 0;
      // Sets the base load so that the total is 900m, 90 %, whatever runs there: with one 10m pod
      // the base becomes 890, with two 880. Call it again after adding a pod, or the total drifts
      // up.
      nodes["worker-4"].baseCPUMilli = 900 - onIt;
    });
  };
  cluster->addPod(SimPod{.ns = "shop", .name = "web-9", .nodeName = "worker-4",
                         .owners = {{.kind = "ReplicaSet", .name = "web", .uid = "rs-web"}}, .cpuMilli = 10});
  overload4();
  auto rested = pass();
  EXPECT_EQ(rested.Skipped.NodeCooldown, 2);  // worker-2 as target, worker-1 as source
  // Just web-9: the pods of worker-1 are not looked at, since the node itself is skipped.
  EXPECT_EQ(rested.Skipped.OwnerCooldown, 1);
  EXPECT_EQ(log.count("Not targeting node worker-2 (moved within 1h0m0s)"), 1u);
  EXPECT_EQ(log.count("Skipping node worker-1 (moved within 1h0m0s)"), 1u);
  EXPECT_EQ(log.count("Skipping pod shop/web-9 (owner moved within 1h0m0s)"), 1u);
  EXPECT_EQ(bus->History().size(), 1u);

  // A pod of another owner on worker-4 may move, but not to the resting worker-2.
  cluster->addPod(SimPod{.ns = "shop", .name = "other-1", .nodeName = "worker-4",
                         .owners = {{.kind = "ReplicaSet", .name = "other", .uid = "rs-other"}}, .cpuMilli = 10});
  overload4();
  pass();
  auto h = bus->History();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h.back().Pod, "other-1");
  EXPECT_EQ(h.back().FromNode, "worker-4");
  // worker-2 took the first move but still rests, so the pod goes to the other target.
  EXPECT_EQ(h.back().ToNode, "worker-3");
}
