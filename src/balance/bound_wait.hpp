// The wait of a move for its replacement with MOVE_WAIT=bound: no listings; the shared pods
// view's watch tells of binds, and the wait ends at the first pod of the owner that was not
// there before the delete and is bound to a node other than the source (or at the deadline,
// or when the cordon is taken from the move). Called on the move's thread.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>

#include "balance/custody.hpp"
#include "balance/pass_settings.hpp"
#include "cluster/pods_view.hpp"

namespace evenkeel {

// What the wait knows from before the delete: where the view's binds stood and the owner's pods.
struct BoundWaitStart {
  uint64_t cursor = 0;
  std::unordered_set<uint64_t> before;  // uid hashes
};

// Before the delete; nothing when the view has no listing yet (the move then waits by listing).
std::optional<BoundWaitStart> beginBoundWait(const PodsView& view, const std::string& ownerUID);

// The replacement (namespace, name, node and "Running" left empty), or nothing at the deadline
// ("Pod respawn timeout reached") or when the cordon is no longer kept. Logs a waiting line
// every pollInterval while nothing is bound.
std::optional<Pod> waitForBound(const PodsView& view, BoundWaitStart start, const CordonCustody& held, const Pod& pod,
                                const std::string& sourceNode, const std::string& ownerUID, const MoveTimings& t);

}  // namespace evenkeel
