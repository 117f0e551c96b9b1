// What a pass reports: each outcome once over small clusters, the skip count of every rule, and
// what the move's wait saw and a failed uncordon, beside its event.
#include "balance_fixture.hpp"
#include "page/report_json.hpp"

using namespace evenkeel;
using namespace std::chrono_literals;
using simcluster::Fault;
using simcluster::SimPod;

namespace {

const NodeLoad* loadOf(const PassReport& r, const std::string& name) {
  for (const auto& n : r.Nodes)
    if (n.Name == name) return &n;
  return nullptr;
}

std::vector<int64_t> counts(const SkipCounts& s) {
  return {s.SystemNamespace, s.DaemonSet, s.NotRunning, s.HostPath, s.NoTarget, s.MoveFailed, s.NodesUnlisted};
}

}  // namespace

TEST_F(Balance, ReportOutcomes) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    PassOutcome outcome;
    std::vector<int64_t> skipped;  // in the order of SkipCounts
    bool error;                    // an API error's text is reported
  };
  const std::vector<Case> cases = {
      {"metrics API not served",
       [this] { server->addFault({.pathPrefix = "/apis/metrics.k8s.io", .status = 503, .rawBody = "service unavailable\n"}); },
       PassOutcome::NoMetrics, {0, 0, 0, 0, 0, 0, 0}, true},
      {"node list refused", [this] { server->addFault({.pathPrefix = "/api/v1/nodes", .exact = true}); },
       PassOutcome::APIError, {0, 0, 0, 0, 0, 0, 0}, true},
      {"nothing overloaded", [] {}, PassOutcome::NoOverloaded, {0, 0, 0, 0, 0, 0, 0}, false},
      {"nothing underloaded",
       [this] {
         addLoad({});
         cluster->mutate([](auto& nodes, auto&) {
           for (auto& [name, n] : nodes) n.baseCPUMilli = 900;
         });
       },
       PassOutcome::NoUnderloaded, {0, 0, 0, 0, 0, 0, 0}, false},
      {"every pod passed over",
       [this] {
         addLoad({SimPod{.ns = "kube-system", .name = "dns", .owners = {{.uid = "rs-dns"}}},
                    SimPod{.ns = "mon", .name = "exporter", .owners = {{.kind = "DaemonSet", .uid = "ds"}}},
                    SimPod{.ns = "shop", .name = "pending", .phase = "Pending", .owners = {{.uid = "p"}}},
                    SimPod{.ns = "logs", .name = "shipper", .owners = {{.uid = "s"}}, .hostPath = true}});
       },
       PassOutcome::NoMovablePod, {1, 1, 1, 1, 0, 0, 0}, false},
      {"the pods of the overloaded node cannot be listed",
       [this] {
         addLoad({owned("web-1")});
         server->addFault({.method = "GET", .pathPrefix = "/api/v1/pods", .exact = true});
       },
       PassOutcome::NoMovablePod, {0, 0, 0, 0, 0, 0, 1}, true},
      {"the only movable pod's cordon fails",
       [this] {
         addLoad({owned("web-1")});
         server->addFault({.method = "PUT", .pathPrefix = "/api/v1/nodes/worker-1", .times = 5});
       },
       PassOutcome::NoMovablePod, {0, 0, 0, 0, 0, 1, 0}, false},
      {"moved", [this] { addLoad({owned("web-1")}); }, PassOutcome::Moved, {0, 0, 0, 0, 0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->clearFaults();
    c.setUp();
    PassReport r = pass();
    EXPECT_EQ(outcomeName(r.Outcome), outcomeName(c.outcome));
    EXPECT_EQ(counts(r.Skipped), c.skipped);
    EXPECT_EQ(!r.Error.empty(), c.error) << r.Error;
    EXPECT_EQ(r.Move.has_value(), c.outcome == PassOutcome::Moved);
    EXPECT_EQ(r.Thresholds.CPUOver, 80);
    // Every pass that got its snapshot reports every node.
    bool snapshot = c.outcome != PassOutcome::NoMetrics && c.outcome != PassOutcome::APIError;
    EXPECT_EQ(r.Nodes.size(), snapshot ? 3u : 0u);
    // Start over from a fresh cluster for the next case.
    TearDown();
    SetUp();
  }
}

TEST_F(Balance, ReportShowsEachNodesLoadClassAndCordon) {
  addLoad({SimPod{.ns = "shop", .name = "pending", .phase = "Pending", .owners = {{.uid = "p"}}}});
  cluster->setUnschedulable("worker-3", true);
  cluster->mutate([](auto& nodes, auto&) { nodes["worker-2"].hasMetrics = false; });
  PassReport r = pass();
  ASSERT_EQ(r.Nodes.size(), 3u);
  EXPECT_EQ(r.Nodes[0].Name, "worker-1");  // by name
  const NodeLoad* w1 = loadOf(r, "worker-1");
  EXPECT_EQ(w1->Usage.cpu, 900);
  EXPECT_EQ(w1->Capacity.cpu, 1000);
  EXPECT_EQ(w1->CPUPercent, 90);
  EXPECT_EQ(w1->Capacity.mem, 16 * 1024);
  EXPECT_EQ(w1->Class, NodeClass::Over);
  EXPECT_FALSE(w1->Cordoned);
  const NodeLoad* w2 = loadOf(r, "worker-2");
  EXPECT_FALSE(w2->HasMetrics);
  EXPECT_EQ(w2->Class, NodeClass::Neither);  // never classified without metrics
  const NodeLoad* w3 = loadOf(r, "worker-3");
  EXPECT_EQ(w3->Class, NodeClass::Under);
  EXPECT_TRUE(w3->Cordoned);
  EXPECT_EQ(r.Outcome, PassOutcome::NoMovablePod);
}

TEST_F(Balance, MoveRecordNamesThePodTheWaitEndedOn) {
  addLoad({owned("web-1")});
  // The target chosen is worker-2, but it takes no pods: the scheduler places the replacement on worker-3.
  cluster->setUnschedulable("worker-2", true);
  PassReport r = pass();
  ASSERT_TRUE(r.Move);
  const MoveRecord& m = *r.Move;
  EXPECT_EQ(m.Event.ToNode, "worker-2");
  EXPECT_EQ(m.Outcome, WaitOutcome::Replaced);
  EXPECT_EQ(m.WaitNode, "worker-3");
  EXPECT_FALSE(m.WaitPod.empty());
  EXPECT_NE(m.WaitPod, "web-1");
  EXPECT_TRUE(m.ReplacementPod.empty());  // the real one is found by the report hub, later
  EXPECT_TRUE(m.Uncordoned);
  EXPECT_GT(m.CordonedFor, 0ns);
  // The event on the bus is the one in the record, unchanged.
  ASSERT_EQ(bus->History().size(), 1u);
  EXPECT_EQ(toJson(bus->History()[0]), toJson(m.Event));
}

TEST_F(Balance, MoveRecordShowsAFailedUncordonAndATimeout) {
  addLoad({SimPod{.ns = "shop", .name = "orphan"}});  // nothing recreates it
  // The cordon's update goes through; all five of the uncordon's fail.
  server->addFault({.method = "PUT", .pathPrefix = "/api/v1/nodes/worker-1", .skip = 1, .times = 5});
  PassReport r = pass(100ms);
  ASSERT_TRUE(r.Move);
  EXPECT_EQ(r.Move->Outcome, WaitOutcome::TimedOut);
  EXPECT_TRUE(r.Move->WaitPod.empty());
  EXPECT_FALSE(r.Move->Uncordoned);
  EXPECT_EQ(r.Move->UncordonError, "failed to uncordon node worker-1 after retries");
  EXPECT_TRUE(cluster->node("worker-1")->unschedulable);
  std::string json;
  appendJson(json, *r.Move);
  EXPECT_NE(json.find("\"outcome\":\"timedOut\",\"replacement\":null,\"replacementNote\":\"replacement not seen yet\","
                      "\"uncordoned\":false,\"uncordonError\":"), std::string::npos)
      << json;
}
