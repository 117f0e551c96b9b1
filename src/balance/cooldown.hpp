// The moves of the last MOVE_COOLDOWN, so that a node that was a move's source or target, and
// the owner of a moved pod, rest for that long (the replacement is not moved straight back).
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
  std::string OwnerUID;  // of the moved pod's first owner; empty for a pod without one
};

struct RecentMoves {
  std::deque<RecentMove> Moves;  // oldest first
};

// Drops the moves older than `cooldown` before `now`.
void forgetOlderThan(RecentMoves& recent, std::chrono::nanoseconds cooldown, std::chrono::steady_clock::time_point now);
void noteMove(RecentMoves& recent, RecentMove move);
bool nodeMovedRecently(const RecentMoves& recent, const std::string& node);
// Whether an owner of `pod` had a pod moved recently.
bool ownerMovedRecently(const RecentMoves& recent, const Pod& pod);

}  // namespace evenkeel
