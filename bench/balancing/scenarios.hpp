// The clusters the balancing benchmark evens out. Every pod carries its own CPU use, which moves
// with it when its owner's replacement is placed, and a CPU request of its own, which is all the
// scheduler sees. Nodes hold 4 cores; every node also runs a DaemonSet pod and a kube-system pod,
// which no pass may move. Each call builds fresh scenarios (a scenario's load may keep state).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "simcluster/state.hpp"

namespace balancebench {

constexpr int64_t nodeCapacityMilli = 4000;

struct Scenario {
  std::string name;
  std::function<void(simcluster::Cluster&)> build;
  // Sets the pods' use before pass `pass` (0: the first) for a load that changes by itself.
  std::function<void(simcluster::Cluster&, int pass)> load;
  int passes = 0;  // above 0: a fixed run of that many passes; 0: until even or nothing moves
};

// Skewed clusters whose pods request what they use, each pod an owner of its own.
std::vector<Scenario> skewedScenarios();
// Requests apart from use, owners of several pods, loads that move, and a 1,000-node cluster.
std::vector<Scenario> requestScenarios();
// `make demo NODES=5000`'s cluster.
std::vector<Scenario> scaleScenarios();

}  // namespace balancebench
