// The skewed clusters the balancing benchmark evens out. Every pod carries its own CPU use, which
// moves with it when its owner's replacement is placed; each pod has an owner of its own, so the
// replacement the pass waits for is the moved pod's. Nodes hold 4 cores; every node also runs a
// DaemonSet pod and a kube-system pod, which no pass may move. Built from a fixed seed.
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
};

std::vector<Scenario> scenarios();

}  // namespace balancebench
