#include "soak/busy_cluster.hpp"

#include <random>

#include "simcluster/scenarios.hpp"

namespace soak {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::unique_ptr<BusyCluster> startBusyCluster(const std::string& dir, double faultShare, unsigned seed) {
  auto busy = std::make_unique<BusyCluster>();
  busy->cluster = std::make_shared<simcluster::Cluster>();
  auto& cluster = *busy->cluster;
  simcluster::buildDemoCluster(cluster);
  cluster.setDefaultPolicy({.recreateAfter = 200ms, .startAfter = 200ms});
  busy->drift = simcluster::startDrift(cluster, busy->calm, 2s);
  // Something else on a node heats it up now and then, so that there is always work to do.
  busy->hotSpots = std::thread([&cluster, &calm = busy->calm, seed] {
    std::mt19937 rng(seed);
    while (!calm) {
      cluster.mutate([&](auto& nodes, auto&) {
        int hot = std::uniform_int_distribution<int>(0, static_cast<int>(nodes.size()) - 1)(rng);
        int i = 0;
        for (auto& [name, node] : nodes) node.baseCPUMilli = i++ == hot ? 2500 : 100;
      });
      for (int i = 0; i < 60 && !calm; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  busy->api = std::make_unique<simcluster::Server>(busy->cluster, dir);
  busy->api->setRandomFaults(faultShare, seed);
  return busy;
}

void settle(BusyCluster& busy) {
  busy.calm = true;
  busy.drift.join();
  busy.hotSpots.join();
  busy.api->setRandomFaults(0, 0);
  auto& cluster = *busy.cluster;
  cluster.mutate([](auto& nodes, auto& pods) {
    for (auto& [name, node] : nodes) node.baseCPUMilli = 0;
    for (auto& p : pods) p.cpuMilli = 10;
  });
  size_t settled = cluster.deletedPods().size();
  for (auto quiet = Clock::now(); Clock::now() - quiet < 8s;) {
    std::this_thread::sleep_for(200ms);
    if (cluster.deletedPods().size() != settled) {
      settled = cluster.deletedPods().size();
      quiet = Clock::now();
    }
  }
}

}  // namespace soak
