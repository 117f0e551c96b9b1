#include "balancing/lower_bound.hpp"

#include <algorithm>
#include <limits>

namespace balancebench {

namespace {

constexpr int64_t none = std::numeric_limits<int64_t>::max() / 4;

int64_t percent(int64_t used, int64_t capacity) { return used * 100 / capacity; }

// cheapest[k]: the least total use of exactly k of `pods` whose sum reaches `excess` (none when
// no k pods do). Sums beyond excess + the largest pod are never needed: such a set less any one
// pod still reaches the excess, with fewer moves and less room.
std::vector<int64_t> cheapestCover(const std::vector<int64_t>& pods, int64_t excess) {
  const size_t n = pods.size();
  int64_t largest = pods.empty() ? 0 : *std::max_element(pods.begin(), pods.end());
  const size_t limit = static_cast<size_t>(excess + largest);
  const size_t words = limit / 64 + 1;
  // reach[k]: bit s set when some k pods sum to exactly s.
  std::vector<std::vector<uint64_t>> reach(n + 1, std::vector<uint64_t>(words, 0));
  reach[0][0] = 1;
  for (size_t p = 0; p < n; ++p) {
    const size_t shift = static_cast<size_t>(pods[p]);
    for (size_t k = p + 1; k-- > 0;) {  // k pods so far -> k + 1 with this one
      const auto& from = reach[k];
      auto& to = reach[k + 1];
      const size_t ws = shift / 64, bs = shift % 64;
      for (size_t w = words; w-- > ws;) {
        uint64_t v = from[w - ws] << bs;
        if (bs && w - ws > 0) v |= from[w - ws - 1] >> (64 - bs);
        to[w] |= v;
      }
    }
  }
  std::vector<int64_t> cheapest(n + 1, none);
  for (size_t k = 0; k <= n; ++k) {
    for (size_t s = static_cast<size_t>(std::max<int64_t>(excess, 0)); s <= limit; ++s) {
      if (reach[k][s / 64] >> (s % 64) & 1) {
        cheapest[k] = static_cast<int64_t>(s);
        break;
      }
    }
  }
  return cheapest;
}

}  // namespace

int64_t mostAtOrBelow(int64_t capacity, int64_t threshold) { return ((threshold + 1) * capacity - 1) / 100; }

std::optional<int> lowerBoundMoves(const std::vector<BoundNode>& nodes, int64_t overloadThreshold, int64_t underloadThreshold) {
  int64_t totalRoom = 0, largestRoom = 0;
  for (const auto& n : nodes) {
    if (n.capacityMilli <= 0 || percent(n.usedMilli, n.capacityMilli) >= underloadThreshold) continue;
    int64_t room = mostAtOrBelow(n.capacityMilli, overloadThreshold) - n.usedMilli;
    totalRoom += room;
    largestRoom = std::max(largestRoom, room);
  }
  // best[m]: the least room that m moves in all take, over the overloaded nodes so far.
  std::vector<int64_t> best{0};
  for (const auto& n : nodes) {
    if (n.capacityMilli <= 0 || percent(n.usedMilli, n.capacityMilli) <= overloadThreshold) continue;
    std::vector<int64_t> movable;
    for (int64_t p : n.movablePodsMilli)
      if (p > 0 && p <= largestRoom) movable.push_back(p);
    auto cover = cheapestCover(movable, n.usedMilli - mostAtOrBelow(n.capacityMilli, overloadThreshold));
    std::vector<int64_t> next(best.size() + movable.size(), none);
    for (size_t m = 0; m < best.size(); ++m) {
      if (best[m] >= none) continue;
      for (size_t k = 0; k < cover.size(); ++k)
        if (cover[k] < none) next[m + k] = std::min(next[m + k], best[m] + cover[k]);
    }
    best = std::move(next);
  }
  for (size_t m = 0; m < best.size(); ++m)
    if (best[m] <= totalRoom) return static_cast<int>(m);
  return std::nullopt;
}

}  // namespace balancebench
