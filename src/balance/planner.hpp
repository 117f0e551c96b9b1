// The plan of a pass with several moves (MAX_MOVES_PER_PASS > 1): up to that many moves, each
// found by the rules of a single move (the pod choice's ordering with its eligibility and guard
// rails, the pass's target choice with TARGET_FIT), and within the limits of a pass: one move per
// source and per target node, MAX_MOVES_PER_OWNER and MAX_MOVES_PER_NAMESPACE, and no more new
// cordons than the cordon cap leaves room for. A node is one move's source or target only, so a
// target's headroom is booked once; each planned move's predicted loads are kept with it.
// Pure: the pods and the target choice come through PlanLookups, which talk to the API only if
// the caller's do. Runs on the balancing thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "balance/candidate_order.hpp"
#include "balance/node_table.hpp"
#include "cluster/api.hpp"
#include "settings/moves.hpp"

namespace evenkeel {

struct PlannedMove {
  const Pod* pod = nullptr;  // in the pods PlanLookups::podsOf handed over
  std::string source;
  std::string target;
  // The CPU percents of source and target once the pod has moved, as far as its use is known
  // (`podCPU`); nothing known: the measured percents.
  int64_t sourcePercentAfter = 0;
  int64_t targetPercentAfter = 0;
};

struct PlanLookups {
  // The pods of a source, or null when it gives none (resting, or its pods could not be listed).
  std::function<const std::vector<Pod>*(const NodeLoad& source)> podsOf;
  // The target for `pod` among `targets`, or "" when none will do.
  std::function<std::string(const Pod& pod, const std::vector<std::string>& targets)> targetAmong;
  // A pod's CPU use in millicores by "namespace/name", when known (POD_CHOICE=effective).
  const std::unordered_map<std::string, int64_t>* podCPU = nullptr;
};

// How many cordons the plan may add: MAX_CORDONED_PERCENT of the schedulable nodes (rounded
// down, at least one), less the cordons this service keeps already (`kept`).
size_t cordonRoom(const NodeTable& nodes, int64_t maxCordonedPercent, size_t kept);

// The moves, in the order they are to start. `targets`: the nodes that may take a pod, in the
// classification's order. `order` is walked as a single move walks it (its sources in turn, the
// pods of each); a source gives at most one move.
std::vector<PlannedMove> planMoves(CandidateOrder& order, const NodeTable& nodes, const Classification& classes,
                                   std::vector<std::string> targets, const MoveLimits& limits, size_t room,
                                   const PlanLookups& lookups);

}  // namespace evenkeel
