#include "balance/eligibility.hpp"

#include <limits>

namespace evenkeel {

bool isDaemonSet(const Pod& pod) {
  for (const auto& o : pod.Owners) {
    if (o.Kind == "DaemonSet") return true;
  }
  return false;
}

bool usesHostPath(const Pod& pod) { return pod.HostPath; }

std::optional<int64_t> targetLoad(const std::string& node, const NodeTable& nodes) {
  const NodeLoad* n = nodes.find(node);
  if (!n || n->Capacity.cpu <= 0 || n->Capacity.mem <= 0) return std::nullopt;  // no percentage to score by
  int64_t load;
  if (__builtin_add_overflow(n->CPUPercent, n->MemPercent, &load)) {
    load = n->CPUPercent > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return load;
}

std::string pickTargetNode(const std::vector<std::string>& candidates, const NodeTable& nodes) {
  std::string bestNode;
  int64_t bestLoad = int64_t{1} << 62;
  for (const auto& n : candidates) {
    auto load = targetLoad(n, nodes);
    if (load && *load < bestLoad) {
      bestLoad = *load;
      bestNode = n;
    }
  }
  return bestNode;
}

}  // namespace evenkeel
