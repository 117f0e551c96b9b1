#include "balance/trend.hpp"

#include <algorithm>
#include <cmath>

namespace evenkeel {

namespace {

bool hasPercent(const NodeLoad& n) { return n.HasMetrics && n.Capacity.cpu != 0; }

int16_t clampSample(int64_t p) { return static_cast<int16_t>(std::clamp<int64_t>(p, INT16_MIN + 1, INT16_MAX)); }

}  // namespace

TrendPoint trendPoint(const PassReport& r) {
  TrendPoint p{.Sequence = r.Sequence, .Time = r.Start, .Outcome = r.Outcome, .Moved = r.Move.has_value()};
  int64_t lo = 0, hi = 0;
  double sum = 0, sumSq = 0;
  for (const auto& n : r.Nodes) {
    if (n.Class == NodeClass::Over) ++p.Overloaded;
    if (n.Class == NodeClass::Under) ++p.Underloaded;
    if (!hasPercent(n)) continue;
    if (p.Nodes == 0 || n.CPUPercent < lo) lo = n.CPUPercent;
    if (p.Nodes == 0 || n.CPUPercent > hi) hi = n.CPUPercent;
    ++p.Nodes;
    sum += static_cast<double>(n.CPUPercent);
  }
  if (p.Nodes == 0) return p;
  const double mean = sum / p.Nodes;
  for (const auto& n : r.Nodes) {
    if (!hasPercent(n)) continue;
    double d = static_cast<double>(n.CPUPercent) - mean;
    sumSq += d * d;
  }
  p.Spread = hi - lo;
  p.StdDev = std::sqrt(sumSq / p.Nodes);
  return p;
}

void addToTrend(Trend& t, const PassReport& r) {
  if (t.Passes.size() == passLimit) t.Passes.pop_front();
  t.Passes.push_back(trendPoint(r));
  const uint64_t index = ++t.PassIndex;
  const size_t slot = index % nodeSamples;
  for (const auto& n : r.Nodes) {
    if (!hasPercent(n)) continue;
    auto [at, fresh] = t.Nodes.try_emplace(n.Name);
    auto& h = at->second;
    if (fresh) h.Ring.fill(noSample);
    h.Ring[slot] = clampSample(n.CPUPercent);
    h.LastSeen = index;
  }
  // Nodes without a sample this pass get a gap; those gone for the whole ring are forgotten.
  for (auto it = t.Nodes.begin(); it != t.Nodes.end();) {
    if (it->second.LastSeen == index) {
      ++it;
    } else if (index - it->second.LastSeen >= nodeSamples) {
      it = t.Nodes.erase(it);
    } else {
      it->second.Ring[slot] = noSample;
      ++it;
    }
  }
}

std::optional<std::vector<std::optional<int16_t>>> nodeHistory(const Trend& t, const std::string& node) {
  auto it = t.Nodes.find(node);
  if (it == t.Nodes.end()) return std::nullopt;
  const uint64_t count = std::min<uint64_t>({t.PassIndex, nodeSamples, t.Passes.size()});
  std::vector<std::optional<int16_t>> out;
  out.reserve(count);
  for (uint64_t i = t.PassIndex - count + 1; i <= t.PassIndex; ++i) {
    int16_t v = it->second.Ring[i % nodeSamples];
    out.push_back(v == noSample ? std::nullopt : std::optional<int16_t>(v));
  }
  return out;
}

}  // namespace evenkeel
