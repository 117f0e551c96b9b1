// SOFT_TAINT: the stage of a pass, after the classification, that keeps our PreferNoSchedule
// taint on the overloaded nodes and on no other, so that new pods prefer the other nodes. It
// writes only where a node's class changed since the last pass (the custody remembers which
// nodes carry it), the lifts first, and at most SOFT_TAINT_MAX_PERCENT of the schedulable nodes
// carry it, the hottest first. Pass thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "balance/custody_taints.hpp"
#include "balance/node_table.hpp"
#include "balance/pass_settings.hpp"
#include "cluster/api.hpp"

namespace evenkeel {

// Pure: the nodes that should carry the taint: of `overloaded`, those not cordoned, by CPU
// percent (highest first, then name), at most maxPercent of the schedulable nodes (rounded down).
std::vector<std::string> softTaintNodes(const NodeTable& nodes, const std::vector<std::string>& overloaded,
                                        int64_t maxPercent);

// Does nothing unless SOFT_TAINT is on, nor in a dry run.
void applySoftTaint(const Clientset& clientset, TaintCustody& taints, const NodeTable& nodes,
                    const Classification& classes, const PassSettings& settings);

// For the report: each node (sorted by name) that carries the taint has NodeLoad::Taint set.
void markSoftTainted(std::vector<NodeLoad>& byName, const TaintCustody& taints);

}  // namespace evenkeel
