// The trend of the passes: per pass the spread of CPU percent (max - min over the nodes that
// have a percentage), its standard deviation and the counts over and under the thresholds; per
// node its CPU percent over the last passes. Bounded: `passLimit` passes (12 hours at the default
// 30 s pause) and `nodeSamples` samples per node, so at 5,000 nodes it holds about 1.8 MB
// (5,000 x (120 x 2 B + ~100 B of name and map entry) + 1,440 x 48 B). Not synchronised: the
// report hub owns it under its lock. The JSON forms are the page's (page/trend_json.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "balance/pass_report.hpp"

namespace evenkeel {

inline constexpr size_t passLimit = 1440;
inline constexpr size_t nodeSamples = 120;

struct TrendPoint {
  uint64_t Sequence = 0;
  ZonedTime Time;
  PassOutcome Outcome = PassOutcome::NoMetrics;
  int32_t Nodes = 0;  // with a CPU percentage
  int32_t Overloaded = 0;
  int32_t Underloaded = 0;
  int64_t Spread = 0;  // max - min CPU percent; 0 with fewer than two nodes
  double StdDev = 0;
  bool Moved = false;
};

// The point of one report (no nodes with a percentage: zeros).
TrendPoint trendPoint(const PassReport& r);

struct Trend {
  std::deque<TrendPoint> Passes;  // oldest first, at most passLimit
  struct NodeHistory {
    std::array<int16_t, nodeSamples> Ring{};  // by pass index modulo nodeSamples
    uint64_t LastSeen = 0;                    // pass index of the newest sample
  };
  std::unordered_map<std::string, NodeHistory> Nodes;
  uint64_t PassIndex = 0;  // passes added so far
};

inline constexpr int16_t noSample = INT16_MIN;

void addToTrend(Trend& t, const PassReport& r);
// A node's CPU percent over the last passes, oldest first, aligned with the last entries of
// Passes: nothing for a pass without a sample. Nothing at all for a node never seen.
std::optional<std::vector<std::optional<int16_t>>> nodeHistory(const Trend& t, const std::string& node);

}  // namespace evenkeel
