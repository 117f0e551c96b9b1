// The moves of the last MOVE_COOLDOWN (or OWNER_COOLDOWN, when longer), so that a node that was a
// move's source, target or the replacement's node rests for MOVE_COOLDOWN, and the owner of a
// moved pod for OWNER_COOLDOWN (the replacement is not moved straight back).
// Kept by the service from pass to pass; used by the balancing thread only.
#pragma once

#include <chrono>
#include <deque>
#include <string>

#include "cluster/api.hpp"

namespace evenkeel {

struct RecentMove {
  std::chrono::steady_clock::time_point At;
  std::string FromNode;
  std::string ToNode;
  std::string LandedNode;  // where the wait saw the owner's pod run, when not ToNode; else empty
  std::string OwnerUID;  // of the moved pod's first owner; empty for a pod without one
};

struct RecentMoves {
  std::deque<RecentMove> Moves;  // oldest first
};

// Drops the moves older than `cooldown` before `now`.
void forgetOlderThan(RecentMoves& recent, std::chrono::nanoseconds cooldown, std::chrono::steady_clock::time_point now);
void noteMove(RecentMoves& recent, RecentMove move);
// Whether a move at or after `since` had `node` as its source, target or landing.
bool nodeMovedRecently(const RecentMoves& recent, const std::string& node,
                       std::chrono::steady_clock::time_point since = {});
// Whether an owner of `pod` had a pod moved at or after `since`.
bool ownerMovedRecently(const RecentMoves& recent, const Pod& pod, std::chrono::steady_clock::time_point since = {});

}  // namespace evenkeel
