// The nearest-rank percentile of a sample: the smallest value that at least a share `p` of the
// sample is at or below (p 0 gives the least, 1 the greatest); 0 for an empty sample. By this
// rule the p99 of 100 values is the 99th, not the greatest. For the benchmarks.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double rank = std::ceil(p * static_cast<double>(v.size()));  // 1-based
  const size_t at = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
  return v[std::min(v.size() - 1, at)];
}
