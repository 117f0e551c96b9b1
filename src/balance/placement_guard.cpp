#include "balance/placement_guard.hpp"

#include <algorithm>

#include "cluster/node_taints.hpp"
#include "cluster/pod_metrics.hpp"
#include "log.hpp"
#include "placement/taints.hpp"

namespace evenkeel {

GuardedSet guardedNodes(const std::vector<NodeLoad>& rows, int64_t podMilli, int64_t threshold,
                        const std::string& source, const std::string& target, size_t maxNodes) {
  std::vector<std::pair<int64_t, const std::string*>> hot;  // percent with the pod, node
  for (const auto& n : rows) {
    if (!n.HasMetrics || n.Capacity.cpu <= 0 || n.Cordoned || n.Name == source || n.Name == target) continue;
    int64_t with = 0;
    if (__builtin_add_overflow(n.Usage.cpu, std::max<int64_t>(podMilli, 0), &with) ||
        __builtin_mul_overflow(with, int64_t{100}, &with)) {
      with = INT64_MAX;
    }
    int64_t percent = with == INT64_MAX ? INT64_MAX : with / n.Capacity.cpu;
    if (percent > threshold) hot.emplace_back(percent, &n.Name);
  }
  std::sort(hot.begin(), hot.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : *a.second < *b.second;
  });
  GuardedSet set;
  for (const auto& [percent, name] : hot) {
    if (set.Nodes.size() < maxNodes) set.Nodes.push_back(*name);
    else ++set.NotGuarded;
  }
  return set;
}

std::optional<GuardPlan> planGuard(const MetricsClient& metricsClient, const NodeTable& nodes, const Pod& pod,
                                   const std::string& source, const std::string& target, const PassSettings& settings) {
  const PlacementSettings& p = settings.placement;
  if (p.Mode == PlacementMode::None) return std::nullopt;
  GuardPlan plan{.Effect = p.Mode == PlacementMode::GuardStrict ? noSchedule : preferNoSchedule};
  if (placement::toleratedByAny(pod.Tolerations, {overloadTaintKey, overloadTaintValue, plan.Effect})) {
    logf("Placement guard: pod {}/{} tolerates taint {}, not guarding", pod.Namespace, pod.Name, overloadTaintKey);
    return std::nullopt;
  }
  plan.PodMilli = pod.RequestCPUMilli;
  if (auto usage = listPodMetrics(metricsClient, pod.Namespace); usage) {
    for (const auto& u : *usage)
      if (u.Name == pod.Name) plan.PodMilli = u.CPUMilli;
  } else {
    logJoin("Failed to get pod metrics:", usage.error());
  }
  plan.Set = guardedNodes(nodes.rows(), plan.PodMilli, settings.cpuOverloadThreshold, source, target,
                          static_cast<size_t>(std::max<int64_t>(p.MaxNodes, 1)));
  if (p.Mode == PlacementMode::GuardStrict) plan.StrictTimeout = p.StrictTimeout;
  return plan;
}

}  // namespace evenkeel
