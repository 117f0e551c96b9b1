#include <fmt/format.h>

#include "balancing/scenarios.hpp"

namespace balancebench {

// `make demo NODES=5000`'s cluster (tools/simcluster's uniform cluster) at the benchmark's node
// size: 5,000 nodes of 30 pods of one owner each; every third node's pods use three times as
// much, so a third of the nodes are at 115 % and the rest at 40 %. Its 8-core nodes are 4 cores
// here, and every use and request half of the demo's, so the percents and the scheduler's view
// are the demo's.
std::vector<Scenario> scaleScenarios() {
  return {
      {"5,000 nodes, the scale demo's cluster",
       [](simcluster::Cluster& c) {
         const auto created = std::chrono::system_clock::now() - std::chrono::hours(24);
         for (int i = 1; i <= 5000; ++i) {
           std::string name = fmt::format("node-{:05}", i);
           c.addNode({.name = name, .cpuCapacity = "4", .memoryCapacity = "16Gi", .baseCPUMilli = 100});
           simcluster::SimOwner owner{.kind = "ReplicaSet", .name = fmt::format("app-{:05}", i), .uid = fmt::format("rs-{:05}", i)};
           for (int k = 0; k < 30; ++k) {
             c.addPod({.ns = "default", .name = fmt::format("app-{:05}-{:04}", i, k), .uid = fmt::format("pod-{}-{}", i, k),
                       .nodeName = name, .owners = {owner}, .cpuMilli = (i % 3 == 0) ? 150 : 50, .cpuRequest = "50m",
                       .memoryRequest = "64Mi", .created = created});
           }
         }
       }},
  };
}

}  // namespace balancebench
