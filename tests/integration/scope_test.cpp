// Scope in passes against the simulated cluster: with NAMESPACES and NODE_SELECTOR set, no pod
// of another namespace is moved and no node outside the pool is listed, cordoned, moved from or
// chosen as a target, however many passes run; each pod rule counts what it kept in place.
#include <algorithm>

#include "balance_fixture.hpp"
#include "metrics/service_metrics.hpp"
#include "page/report_json.hpp"

using namespace evenkeel;
using simcluster::SimNode;
using simcluster::SimPod;

namespace {

class ScopedPasses : public SimFixture {
 protected:
  PassReport pass(const Scope& scope) {
    const PassSettings settings{.cpuOverloadThreshold = 80,
                                .cpuUnderloadThreshold = 50,
                                .move = {.pollInterval = std::chrono::milliseconds(40),
                                         .respawnTimeout = std::chrono::seconds(2),
                                         .cordon = {.retryPause = std::chrono::milliseconds(5)}},
                                .scope = scope};
    return balanceNodes(clientset, metrics, *bus, settings, held, recent);
  }
  static SimPod owned(std::string ns, std::string name, std::string uid) {
    return SimPod{.ns = std::move(ns), .name = std::move(name),
                  .owners = {{.kind = "ReplicaSet", .name = uid, .uid = uid}}, .cpuMilli = 10};
  }
  std::shared_ptr<EventBus> bus = NewEventBus();
  CordonCustody held{"replica-a"};
  RecentMoves recent;
  LogCapture log;
};

bool inPool(const std::string& node) { return node.starts_with("pool-"); }

}  // namespace

TEST_F(ScopedPasses, NothingOutsideTheNamespacesOrTheNodePoolIsEverTouched) {
  // Busy nodes on both sides of the pool's edge, and the emptiest node outside it, where an
  // unscoped pass would send every pod.
  for (auto [name, base] : {std::pair{"pool-busy", 900}, {"pool-idle", 350}, {"pool-mid", 450},
                            {"edge-busy", 950}, {"edge-idle", 0}}) {
    SimNode n{.name = name, .cpuCapacity = "1", .baseCPUMilli = base};
    if (inPool(name)) n.labels = {{"pool", "general"}};
    cluster->addNode(n);
  }
  cluster->setDefaultPolicy({.recreateAfter = std::chrono::milliseconds(20)});
  for (int i = 0; i < 8; ++i) {
    for (const char* node : {"pool-busy", "edge-busy"}) {
      for (const char* ns : {"shop", "db", "default"}) {
        SimPod p = owned(ns, fmt::format("{}-{}-{}", ns, node, i), fmt::format("rs-{}-{}", ns, node));
        p.nodeName = node;
        cluster->addPod(p);
      }
    }
  }
  Scope scope{.Namespaces = {"shop", "db"}, .NodeSelector = *parseLabelSelector("pool=general")};
  int moved = 0;
  for (int i = 0; i < 50; ++i) {
    PassReport r = pass(scope);
    ASSERT_NE(r.Outcome, PassOutcome::APIError) << r.Error;
    EXPECT_EQ(r.Skipped.Scope.NodeSelector, 2) << "pass " << i;
    for (const auto& n : r.Nodes) {
      EXPECT_EQ(n.NotBalanced, !inPool(n.Name)) << n.Name;
      if (!inPool(n.Name)) {
        EXPECT_EQ(n.Class, NodeClass::Neither) << n.Name;
      }
    }
    if (r.Move) {
      ++moved;
      const PodMoveEvent& e = r.Move->Event;
      EXPECT_TRUE(inPool(e.FromNode) && inPool(e.ToNode)) << e.FromNode << " -> " << e.ToNode;
      EXPECT_TRUE(e.Namespace == "shop" || e.Namespace == "db") << e.Namespace;
    }
  }
  EXPECT_GT(moved, 5) << "the pool's own imbalance is worked on";
  for (const auto& pod : cluster->deletedPods()) {
    EXPECT_TRUE(pod.starts_with("shop/") || pod.starts_with("db/")) << pod;
  }
  for (const auto& call : calls()) {
    if (call.starts_with("PUT /api/v1/nodes/") || call.find("spec.nodeName") != std::string::npos) {
      EXPECT_NE(call.find("pool-"), std::string::npos) << call;
    }
  }
  for (const auto& line : log.all()) {
    if (line.starts_with("Overloaded nodes:") || line.starts_with("Underloaded nodes:")) {
      EXPECT_EQ(line.find("edge-"), std::string::npos) << line;
    }
  }
}

TEST_F(ScopedPasses, EachRuleCountsThePodsItKeptInPlace) {
  cluster->addNode(SimNode{.name = "busy", .cpuCapacity = "1", .baseCPUMilli = 900, .labels = {{"pool", "a"}}});
  cluster->addNode(SimNode{.name = "idle", .cpuCapacity = "1", .baseCPUMilli = 100, .labels = {{"pool", "a"}}});
  cluster->addNode(SimNode{.name = "other", .cpuCapacity = "1", .baseCPUMilli = 100, .labels = {{"pool", "b"}}});
  auto add = [&](SimPod p) {
    p.nodeName = "busy";
    cluster->addPod(p);
  };
  SimPod never = owned("shop", "pinned", "rs-1");
  never.annotations = {{"evenkeel.io/move", "never"}};
  add(never);
  add(owned("elsewhere", "other-ns", "rs-2"));
  add(owned("monitoring", "excluded", "rs-3"));
  SimPod unselected = owned("shop", "unselected", "rs-4");
  unselected.labels = {{"app", "batch"}};
  add(unselected);
  SimPod critical = owned("shop", "critical", "rs-5");
  critical.priority = 2000000000;
  add(critical);
  SimPod scratch = owned("shop", "scratch", "rs-6");
  scratch.emptyDir = true;
  add(scratch);
  SimPod data = owned("shop", "data", "rs-7");
  data.claimName = "data-0";
  add(data);

  Scope scope{.Namespaces = {"shop", "monitoring"},
              .ExcludeNamespaces = {"monitoring"},
              .PodSelector = *parseLabelSelector("app in (demo,web)"),
              .NodeSelector = *parseLabelSelector("pool=a"),
              .PriorityThreshold = systemPriority,
              .SkipLocalStorage = true,
              .SkipPVC = true,
              .RespectMoveAnnotation = true};
  PassReport r = pass(scope);
  EXPECT_EQ(r.Outcome, PassOutcome::NoMovablePod);
  std::string json;
  appendJson(json, r);
  EXPECT_NE(json.find(R"("moveAnnotation":1,"namespace":1,"excludedNamespace":1,"podSelector":1,"priority":1,)"
                      R"("localStorage":1,"persistentVolumeClaim":1,"nodeSelector":1})"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("name":"other",)"), std::string::npos);
  EXPECT_NE(json.find(R"("inNodeList":true,"notBalanced":true})"), std::string::npos) << json;
  EXPECT_EQ(log.count("Skipping pod shop/pinned (evenkeel.io/move: never)"), 1u);
  EXPECT_EQ(log.count("Skipping pod shop/critical (priority 2000000000, at or above 2000000000)"), 1u);
  EXPECT_EQ(log.count("Skipping pod shop/scratch (uses emptyDir)"), 1u);
  EXPECT_EQ(log.count("Skipping pod shop/data (uses persistentVolumeClaim)"), 1u);
  std::string scraped = metrics::renderServiceMetrics();
  for (const char* rule : {"moveAnnotation", "namespace", "excludedNamespace", "podSelector", "priority", "localStorage",
                           "persistentVolumeClaim", "nodeSelector"}) {
    EXPECT_NE(scraped.find(fmt::format("evenkeel_pass_skips_total{{rule=\"{}\"}} ", rule)), std::string::npos) << rule;
  }
  EXPECT_TRUE(std::none_of(calls().begin(), calls().end(), [](const std::string& c) { return c.starts_with("DELETE"); }));
}

// With no scope setting the report is as it always was: no new key, whatever the pods carry.
TEST_F(ScopedPasses, UnsetLeavesTheReportAsItWas) {
  cluster->addNode(SimNode{.name = "busy", .cpuCapacity = "1", .baseCPUMilli = 900});
  cluster->addNode(SimNode{.name = "idle", .cpuCapacity = "1", .baseCPUMilli = 100});
  SimPod p = owned("shop", "cache", "rs-1");
  p.emptyDir = true;
  p.priority = 2000000000;
  p.nodeName = "busy";
  cluster->addPod(p);
  cluster->setDefaultPolicy({.recreateAfter = std::chrono::milliseconds(20)});
  PassReport r = pass(Scope{});
  EXPECT_EQ(r.Outcome, PassOutcome::Moved);
  std::string json;
  appendJson(json, r);
  EXPECT_NE(json.find(R"("skipped":{"systemNamespace":0,"daemonSet":0,"notRunning":0,"hostPath":0,"noTarget":0,)"
                      R"("moveFailed":0,"nodesUnlisted":0,"noOwner":0,"tooYoung":0,"ownerCooldown":0,"terminating":0,)"
                      R"("nodeCooldown":0,"noFit":0,"disruptionBudget":0},)"),
            std::string::npos)
      << json;
  EXPECT_EQ(json.find("notBalanced"), std::string::npos) << json;
}
