// Where the default scheduler would place a pod, as its default profile decides it: the filters
// NodeUnschedulable, TaintToleration (NoSchedule, NoExecute) and NodeResourcesFit, then the
// scores NodeResourcesFit (LeastAllocated on CPU and memory, weight 1),
// NodeResourcesBalancedAllocation (weight 1), TaintToleration for PreferNoSchedule (weight 3) and
// the system-default spreading of an owner's pods over hostnames (weight 2), each 0-100 as the
// scheduler normalises it; the highest total wins and a tie is broken by `rng`. Plugins that give
// every node the same score here (images, affinities) are left out. Pure; the caller owns `rng`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "placement/taints.hpp"

namespace evenkeel::placement {

struct Resources {
  int64_t CPUMilli = 0;
  int64_t MemoryBytes = 0;
};

// What the scoring counts for a pod that requests nothing (per resource).
inline constexpr int64_t defaultCPUMilli = 100;
inline constexpr int64_t defaultMemoryBytes = 200LL << 20;
Resources nonZero(Resources requests);
// The sum, saturating at the 64-bit limit (quantities saturate there too).
Resources plus(Resources a, Resources b);

struct PodToPlace {
  Resources Requests;
  std::vector<Toleration> Tolerations;
  bool Owned = true;  // a ReplicaSet's or StatefulSet's pod: the default spreading applies
};

// A node as the scheduler's cache holds it, with the pods bound there that have not ended.
struct NodeState {
  std::string Name;
  Resources Allocatable;
  int64_t AllocatablePods = 110;
  bool Unschedulable = false;
  std::vector<Taint> Taints;
  Resources Requested;          // the pods' requests as written
  Resources NonZeroRequested;   // each pod's counted with nonZero()
  int64_t Pods = 0;
  int64_t OwnerPods = 0;        // of them, pods of the placed pod's owner (not terminating)
};

enum class Filter { Passed, NodeUnschedulable, TaintToleration, NodeResourcesFit };
// The first filter, in the profile's order, that rules the node out.
Filter filterNode(const NodeState& node, const PodToPlace& pod);

// Each plugin's normalised score of one node; total() weighs them as the default profile does.
struct Scores {
  int64_t Fit = 0;
  int64_t Balanced = 0;
  int64_t Taint = 0;
  int64_t Spread = 0;
  int64_t total() const { return Fit + Balanced + 3 * Taint + 2 * Spread; }
};
// The scores of nodes that all passed the filters; normalisation is over exactly these.
std::vector<Scores> scoreNodes(const std::vector<const NodeState*>& feasible, const PodToPlace& pod);

struct Placement {
  std::optional<size_t> Node;           // index into the nodes given; nothing: fits nowhere
  std::array<int, 4> FilteredBy{};      // how many nodes each Filter ruled out
};
// ln(n) without libm (the service binary loads none); within 1e-12 of std::log.
double naturalLog(uint64_t n);

Placement placePod(const std::vector<NodeState>& nodes, const PodToPlace& pod, std::mt19937_64& rng);

// The reason a pod fits nowhere as the scheduler words it: "0/3 nodes are available: 1 Insufficient
// cpu, 2 node(s) were unschedulable."
std::string unschedulableMessage(const std::vector<NodeState>& nodes, const PodToPlace& pod);

}  // namespace evenkeel::placement
