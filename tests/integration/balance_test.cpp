#include "balance_fixture.hpp"

using namespace evenkeel;
using namespace std::chrono_literals;
using simcluster::Fault;
using simcluster::SimNode;
using simcluster::SimPod;

TEST_F(Balance, AFullMove) {
  addLoad({SimPod{.ns = "kube-system", .name = "dns", .owners = {{.kind = "ReplicaSet", .uid = "rs-dns"}}},
           SimPod{.ns = "mon", .name = "exporter", .owners = {{.kind = "ReplicaSet", .uid = "x"}, {.kind = "DaemonSet", .uid = "ds"}}},
           SimPod{.ns = "shop", .name = "pending", .phase = "Pending", .owners = {{.kind = "ReplicaSet", .uid = "p"}}},
           SimPod{.ns = "shop", .name = "lower", .phase = "running", .owners = {{.kind = "ReplicaSet", .uid = "p"}}},
           SimPod{.ns = "logs", .name = "shipper", .owners = {{.kind = "StatefulSet", .uid = "s"}}, .hostPath = true},
           owned("web-1")});
  pass();
  auto lines = log.all();
  std::vector<std::string> want = {
      "Overloaded nodes: [worker-1]",
      "Skipping pod logs/shipper (uses hostPath)",
      "Rescheduling pod shop/web-1 from worker-1 to worker-2",
      "Succesfully cordoned node worker-1",
      "Deleted pod web-1",
      "Succesfuly uncordoned node worker-1",
      "About to emit PodMoveEvent",
  };
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with("Underloaded nodes: [")) << lines[1];
  lines.erase(lines.begin() + 1);
  // The replacement shows up after the first tick or two; waiting lines may come before it.
  std::erase(lines, "Waiting for replacement pod to be Running...");
  EXPECT_EQ(lines, want);
  EXPECT_EQ(writes(), (std::vector<std::string>{"PUT /api/v1/nodes/worker-1", "DELETE /api/v1/namespaces/shop/pods/web-1",
                                                "PUT /api/v1/nodes/worker-1"}));
  EXPECT_FALSE(cluster->node("worker-1")->unschedulable);
  auto h = bus->History();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].Namespace, "shop");
  EXPECT_EQ(h[0].Pod, "web-1");
  EXPECT_EQ(h[0].FromNode, "worker-1");
  EXPECT_EQ(h[0].ToNode, "worker-2");  // 30 % beats 45 %
  EXPECT_EQ(h[0].Reason, "node-utilization-imbalance");
}

TEST_F(Balance, TimeoutWithoutReplacementStillUncordonsAndRecords) {
  addLoad({SimPod{.ns = "shop", .name = "orphan"}});  // no owner: nothing recreates it
  pass(300ms);
  EXPECT_GE(log.count("Waiting for replacement pod to be Running..."), 5u);
  EXPECT_EQ(log.count("Pod respawn timeout reached"), 1u);
  EXPECT_EQ(log.count("Succesfuly uncordoned node worker-1"), 1u);
  EXPECT_FALSE(cluster->node("worker-1")->unschedulable);
  EXPECT_EQ(bus->History().size(), 1u);
}

TEST_F(Balance, AReplacementOnTheSourceNodeDoesNotEndTheWait) {
  addLoad({owned("web-1", "rs-a"), SimPod{.ns = "shop", .name = "web-2", .nodeName = "worker-1", .phase = "Pending",
                                         .owners = {{.kind = "ReplicaSet", .uid = "rs-a"}}}});
  cluster->setOwnerPolicy("rs-a", {.recreate = false});
  // A running sibling of the same owner, but on the source node.
  cluster->mutate([](auto&, auto& pods) {
    for (auto& p : pods)
      if (p.name == "web-2") p.phase = "Running";
  });
  pass(300ms);
  EXPECT_EQ(log.count("Pod respawn timeout reached"), 1u);
  EXPECT_EQ(bus->History().size(), 1u);
}

TEST_F(Balance, ASiblingRunningElsewhereCountsAsReplacedAtTheFirstTick) {
  addLoad({owned("web-1", "rs-b"), SimPod{.ns = "shop", .name = "web-2", .nodeName = "worker-3",
                                         .owners = {{.kind = "ReplicaSet", .uid = "rs-b"}}, .cpuMilli = 1}});
  cluster->setOwnerPolicy("rs-b", {.recreate = false});
  pass();
  EXPECT_EQ(log.count("Waiting for replacement pod to be Running..."), 0u);
  EXPECT_EQ(log.count("Pod respawn timeout reached"), 0u);
  EXPECT_EQ(bus->History().size(), 1u);
}

TEST_F(Balance, AFailedDeleteUncordonsAtOnceAndTriesTheNextPod) {
  addLoad({owned("web-1"), owned("web-2")});
  server->addFault({.method = "DELETE", .pathPrefix = "/api/v1/namespaces/shop/pods/web-1", .status = 403,
                    .message = "pods \"web-1\" is forbidden: injected"});
  pass();
  EXPECT_EQ(log.count("Failed to delete pod web-1 pods \"web-1\" is forbidden: injected"), 1u);
  EXPECT_EQ(writes(), (std::vector<std::string>{"PUT /api/v1/nodes/worker-1", "DELETE /api/v1/namespaces/shop/pods/web-1",
                                                "PUT /api/v1/nodes/worker-1", "PUT /api/v1/nodes/worker-1",
                                                "DELETE /api/v1/namespaces/shop/pods/web-2", "PUT /api/v1/nodes/worker-1"}));
  ASSERT_EQ(bus->History().size(), 1u);
  EXPECT_EQ(bus->History()[0].Pod, "web-2");
}

TEST_F(Balance, CordonRetriesThenSucceeds) {
  addLoad({owned("web-1")});
  server->addFault({.method = "PUT", .pathPrefix = "/api/v1/nodes/worker-1", .status = 409, .message = "conflict injected", .times = 2});
  pass();
  EXPECT_EQ(log.count("Cordoning failed, retrying: conflict injected"), 2u);
  EXPECT_EQ(log.count("Succesfully cordoned node worker-1"), 1u);
  EXPECT_EQ(bus->History().size(), 1u);
}

TEST_F(Balance, FiveFailedCordonsMoveNothing) {
  addLoad({owned("web-1")});
  server->addFault({.method = "PUT", .pathPrefix = "/api/v1/nodes/worker-1", .status = 500, .message = "boom", .times = -1});
  pass();
  EXPECT_EQ(log.count("Cordoning failed, retrying: boom"), 5u);
  EXPECT_EQ(log.count("Failed to cordon node worker-1 failed to cordon node worker-1 after retries"), 1u);
  for (const auto& w : writes()) EXPECT_TRUE(w.starts_with("PUT")) << w;
  EXPECT_TRUE(bus->History().empty());
}

TEST_F(Balance, AnAlreadyCordonedNodeIsNotWrittenOnCordonAndEndsSchedulable) {
  addLoad({owned("web-1")});
  cluster->setUnschedulable("worker-1", true);
  pass();
  EXPECT_EQ(log.count("Succesfully cordoned node worker-1"), 1u);
  EXPECT_EQ(writes(), (std::vector<std::string>{"DELETE /api/v1/namespaces/shop/pods/web-1", "PUT /api/v1/nodes/worker-1"}));
  EXPECT_FALSE(cluster->node("worker-1")->unschedulable);
}

TEST_F(Balance, SnapshotFailuresEndThePassAndTheNextPassWorks) {
  addLoad({owned("web-1")});
  server->addFault({.pathPrefix = "/apis/metrics.k8s.io", .status = 503, .rawBody = "service unavailable\n"});
  pass();
  EXPECT_EQ(log.all(), (std::vector<std::string>{"Failed to get node metrics: the server is currently unable to handle the "
                                                 "request (get nodes.metrics.k8s.io)"}));
  EXPECT_EQ(calls(), (std::vector<std::string>{"GET /apis/metrics.k8s.io/v1beta1/nodes"}));  // no node list after it
  server->addFault({.pathPrefix = "/api/v1/nodes", .kind = Fault::Kind::Malformed});
  pass();
  ASSERT_EQ(log.all().size(), 2u);
  EXPECT_TRUE(log.all()[1].starts_with("Failed to list nodes: unable to decode")) << log.all()[1];
  pass();
  EXPECT_EQ(bus->History().size(), 1u);
}

TEST_F(Balance, OnlyOverloadedNodesTouchNoPod) {
  cluster->mutate([](auto& nodes, auto&) {
    for (auto& [n, node] : nodes) node.baseCPUMilli = 950;
  });
  pass();
  EXPECT_EQ(log.all(), (std::vector<std::string>{"Overloaded nodes: [" + log.all()[0].substr(19), "Underloaded nodes: []"}));
  for (const auto& c : calls()) EXPECT_FALSE(c.find("/pods") != std::string::npos) << c;
}

TEST_F(Balance, AFailedPodListingCostsThatNodeOnly) {
  addLoad({owned("web-1")});
  server->addFault({.pathPrefix = "/api/v1/pods", .status = 500, .message = "list broke"});
  pass();
  EXPECT_EQ(log.count("Failed to list pods for node worker-1 list broke"), 1u);
  EXPECT_TRUE(bus->History().empty());
}

TEST_F(Balance, OnceTheCustodyIsStoppedNoMoveStarts) {
  addLoad({owned("web-1")});
  EXPECT_EQ(held.stop(clientset, "Received SIGTERM"), std::nullopt);
  pass();
  EXPECT_EQ(log.count("Rescheduling pod shop/web-1 from worker-1 to worker-2"), 1u);
  EXPECT_TRUE(writes().empty());
  EXPECT_TRUE(bus->History().empty());
}
