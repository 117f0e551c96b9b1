// A three-node cluster for balancing passes: worker-1 overloaded, worker-2 the emptiest.
#pragma once

#include "balance/pass.hpp"
#include "sim_fixture.hpp"

// worker-1 at 90 % CPU, worker-2 at 30 %, worker-3 at 45 %; worker-1 runs the pods under test.
class Balance : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    cluster->addNode(simcluster::SimNode{.name = "worker-1", .cpuCapacity = "1", .baseCPUMilli = 0});
    cluster->addNode(simcluster::SimNode{.name = "worker-2", .cpuCapacity = "1", .baseCPUMilli = 300});
    cluster->addNode(simcluster::SimNode{.name = "worker-3", .cpuCapacity = "1", .baseCPUMilli = 450});
    cluster->setDefaultPolicy({.recreateAfter = std::chrono::milliseconds(30)});
  }
  void addLoad(std::vector<simcluster::SimPod> pods) {
    int64_t total = 0;
    for (auto& p : pods) {
      p.nodeName = p.nodeName.empty() ? "worker-1" : p.nodeName;
      if (p.phase == "Running") total += p.cpuMilli;
      cluster->addPod(p);
    }
    cluster->mutate([&](auto& nodes, auto&) { nodes["worker-1"].baseCPUMilli = 900 - total; });
  }
  // Thresholds 80/50 (the defaults); short polls and cordon pauses; `guards` as the test set them.
  evenkeel::PassReport pass(std::chrono::milliseconds respawn = std::chrono::seconds(2),
                            const evenkeel::PassWatch& watch = {}) {
    using std::chrono::milliseconds;
    const evenkeel::PassSettings settings{
        .cpuOverloadThreshold = 80,
        .cpuUnderloadThreshold = 50,
        .move = {.pollInterval = milliseconds(40), .respawnTimeout = respawn,
                 .cordon = {.retryPause = milliseconds(5), .marker = marker}},
        .guards = guards};
    return evenkeel::balanceNodes(clientset, metrics, *bus, settings, held, recent, watch);
  }
  // Rebuilds the clients with a shorter stall limit, for faults that stall.
  void cutStallsAfter(std::chrono::seconds limit) {
    transport.stallLimit = limit;
    clientset = *evenkeel::newClientset(config, transport);
    metrics = *evenkeel::newMetricsClient(config, transport);
  }
  static simcluster::SimPod owned(std::string name, std::string uid = "rs-web") {
    return simcluster::SimPod{.ns = "shop", .name = std::move(name),
                              .owners = {{.kind = "ReplicaSet", .name = "web", .uid = std::move(uid)}}, .cpuMilli = 10};
  }
  // Writes to nodes and pods; the Events that record moves have tests of their own.
  std::vector<std::string> writes() const {
    std::vector<std::string> out;
    for (const auto& r : server->requests()) {
      if (r.method != "GET" && !r.target.starts_with("/apis/events.k8s.io/")) out.push_back(r.method + " " + r.target);
    }
    return out;
  }
  std::shared_ptr<evenkeel::EventBus> bus = evenkeel::NewEventBus();
  evenkeel::CordonCustody held{"replica-a"};
  std::string marker;  // the installation's cordon mark; none unless a test sets one
  evenkeel::RecentMoves recent;
  evenkeel::GuardRails guards;  // all off unless a test turns one on
  LogCapture log;
};

