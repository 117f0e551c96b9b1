// Which pods may move, and where to: the underloaded node with the lowest CPU% + memory%.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "balance/node_table.hpp"
#include "cluster/api.hpp"

namespace evenkeel {

bool isDaemonSet(const Pod& pod);
bool usesHostPath(const Pod& pod);

// CPU% + memory% of a candidate target; nothing when it lacks CPU or memory capacity.
std::optional<int64_t> targetLoad(const std::string& node, const NodeTable& nodes);

// The first candidate with the strictly lowest load, or "" when none scores. A candidate
// without CPU or memory capacity has no percentage and is left out.
std::string pickTargetNode(const std::vector<std::string>& candidates, const NodeTable& nodes);

}  // namespace evenkeel
