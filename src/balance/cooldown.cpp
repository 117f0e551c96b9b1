#include "balance/cooldown.hpp"

#include <algorithm>

namespace evenkeel {

void forgetOlderThan(RecentMoves& recent, std::chrono::nanoseconds cooldown, std::chrono::steady_clock::time_point now) {
  while (!recent.Moves.empty() && now - recent.Moves.front().At >= cooldown) recent.Moves.pop_front();
}

void noteMove(RecentMoves& recent, RecentMove move) { recent.Moves.push_back(std::move(move)); }

bool nodeMovedRecently(const RecentMoves& recent, const std::string& node, std::chrono::steady_clock::time_point since) {
  return std::ranges::any_of(recent.Moves, [&](const RecentMove& m) {
    return m.At >= since && (m.FromNode == node || m.ToNode == node || m.LandedNode == node);
  });
}

bool ownerMovedRecently(const RecentMoves& recent, const Pod& pod, std::chrono::steady_clock::time_point since) {
  return std::ranges::any_of(recent.Moves, [&](const RecentMove& m) {
    return !m.OwnerUID.empty() && m.At >= since &&
           std::ranges::any_of(pod.Owners, [&](const OwnerReference& o) { return o.UID == m.OwnerUID; });
  });
}

}  // namespace evenkeel
