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

std::optional<int64_t> targetLoad(const std::string& node, const CpuAndMemoryByNode& usage, const CpuAndMemoryByNode& capacity) {
  auto u = usage.find(node);
  auto c = capacity.find(node);
  CpuAndMemory used = u == usage.end() ? CpuAndMemory{} : u->second;
  CpuAndMemory cap = c == capacity.end() ? CpuAndMemory{} : c->second;
  if (cap.cpu <= 0 || cap.mem <= 0) return std::nullopt;  // no percentage to score by
  int64_t cpuPercent = percentOf(used.cpu, cap.cpu);
  int64_t memPercent = percentOf(used.mem, cap.mem);
  int64_t load;
  if (__builtin_add_overflow(cpuPercent, memPercent, &load)) {
    load = cpuPercent > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return load;
}

std::string pickTargetNode(const std::vector<std::string>& nodes, const CpuAndMemoryByNode& usage,
                           const CpuAndMemoryByNode& capacity) {
  std::string bestNode;
  int64_t bestLoad = int64_t{1} << 62;
  for (const auto& n : nodes) {
    auto load = targetLoad(n, usage, capacity);
    if (load && *load < bestLoad) {
      bestLoad = *load;
      bestNode = n;
    }
  }
  return bestNode;
}

}  // namespace evenkeel
