// The fewest moves any balancer that moves one pod per pass (to an underloaded node, without
// overloading it) needs to leave no node overloaded. Per overloaded node: the fewest of its
// eligible pods whose use brings it to the threshold or below; across nodes: the pods chosen must
// fit, in sum, into the room the underloaded nodes have, and each one into the largest room.
// Dropping the packing into separate nodes makes it a lower bound, not always reachable. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace balancebench {

struct BoundNode {
  int64_t usedMilli = 0;
  int64_t capacityMilli = 0;
  std::vector<int64_t> movablePodsMilli;  // its eligible pods' CPU use
};

// Nothing when no choice of pods can end every overload within the room.
std::optional<int> lowerBoundMoves(const std::vector<BoundNode>& nodes, int64_t overloadThreshold, int64_t underloadThreshold);

// The most a node of `capacity` can use and still be at or below `threshold` percent (truncated).
int64_t mostAtOrBelow(int64_t capacity, int64_t threshold);

}  // namespace balancebench
