#include "balance/effective_choice.hpp"

#include <algorithm>

#include "balance/snapshot.hpp"

namespace evenkeel {

std::vector<size_t> effectiveOrder(std::span<const std::optional<int64_t>> podCPU, CpuLoad source, CpuLoad target,
                                   int64_t overloadThreshold) {
  auto atMostThreshold = [&](int64_t used, int64_t capacity) {
    return capacity > 0 && percentOf(used, capacity) <= overloadThreshold;
  };
  std::vector<size_t> ending, easing;  // the move ends the source's overload / only eases it
  for (size_t i = 0; i < podCPU.size(); ++i) {
    if (!podCPU[i] || *podCPU[i] <= 0) continue;
    int64_t cpu = *podCPU[i];
    if (!atMostThreshold(target.used + cpu, target.capacity)) continue;
    (atMostThreshold(source.used - cpu, source.capacity) ? ending : easing).push_back(i);
  }
  auto use = [&](size_t i) { return *podCPU[i]; };
  std::stable_sort(ending.begin(), ending.end(), [&](size_t a, size_t b) { return use(a) < use(b); });
  std::stable_sort(easing.begin(), easing.end(), [&](size_t a, size_t b) { return use(a) > use(b); });
  ending.insert(ending.end(), easing.begin(), easing.end());
  return ending;
}

}  // namespace evenkeel
