// PLACEMENT=guard: the nodes a moved pod's replacement must not land on, for the duration of one
// move. guardedNodes is pure; planGuard also reads the pod's measured use (pod metrics, as
// POD_CHOICE=effective reads it). Both run on the pass thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "balance/node_table.hpp"
#include "balance/pass_settings.hpp"
#include "cluster/api.hpp"

namespace evenkeel {

struct GuardedSet {
  std::vector<std::string> Nodes;  // the hottest first
  int64_t NotGuarded = 0;          // nodes that qualified beyond the limit
};

// Every node with metrics and a CPU capacity that `podMilli` more would take above `threshold`
// percent (as the classification truncates it), overloaded nodes included, in order of the
// percent it would reach (highest first, then by name), at most `maxNodes`. Never the target,
// the source (its cordon keeps the pod off already) or a cordoned node.
GuardedSet guardedNodes(const std::vector<NodeLoad>& rows, int64_t podMilli, int64_t threshold,
                        const std::string& source, const std::string& target, size_t maxNodes);

// What a move guards: the taint's effect, the nodes, the strict timeout (none: wait as long as
// the move waits).
struct GuardPlan {
  std::string Effect;
  GuardedSet Set;
  int64_t PodMilli = 0;  // the use it was judged by
  std::optional<std::chrono::nanoseconds> StrictTimeout;
};

// The plan for moving `pod` from `source` to `target`, or nothing when PLACEMENT is none or the
// pod tolerates the taint. The pod's use is its pod metrics' CPU; without them its CPU request.
std::optional<GuardPlan> planGuard(const MetricsClient& metricsClient, const NodeTable& nodes, const Pod& pod,
                                   const std::string& source, const std::string& target, const PassSettings& settings);

}  // namespace evenkeel
