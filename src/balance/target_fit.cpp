#include "balance/target_fit.hpp"

#include <algorithm>

#include "balance/eligibility.hpp"
#include "cluster/pod_metrics.hpp"
#include "log.hpp"

namespace evenkeel {

namespace {

int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? (b > 0 ? INT64_MAX : INT64_MIN) : sum;
}

const std::optional<Resources>& requestedOn(FitLookups& lookups, const std::string& node) {
  auto it = lookups.Requested.find(node);
  if (it != lookups.Requested.end()) return it->second;
  std::optional<Resources> sum;
  auto pods = listPods(*lookups.clientset, PodQuery{.NodeName = node, .Requests = true});
  if (!pods) {
    logJoin("Failed to list pods for node", node, pods.error());
  } else {
    sum = Resources{};
    for (const auto& p : *pods) {
      if (p.Phase == "Succeeded" || p.Phase == "Failed") continue;  // ended pods hold nothing
      sum->CPUMilli = saturatingAdd(sum->CPUMilli, p.RequestCPUMilli);
      sum->MemoryBytes = saturatingAdd(sum->MemoryBytes, p.RequestMemoryBytes);
    }
  }
  return lookups.Requested.emplace(node, sum).first->second;
}

int64_t measuredCPU(FitLookups& lookups, const Pod& pod) {
  auto ns = lookups.PodCPU.find(pod.Namespace);
  if (ns == lookups.PodCPU.end()) {
    ns = lookups.PodCPU.emplace(pod.Namespace, std::unordered_map<std::string, int64_t>{}).first;
    auto metrics = listPodMetrics(*lookups.metricsClient, pod.Namespace);
    if (!metrics) {
      logJoin("Failed to get pod metrics:", metrics.error());
    } else {
      for (auto& m : *metrics) ns->second[std::move(m.Name)] = m.CPUMilli;
    }
  }
  auto it = ns->second.find(pod.Name);
  return it == ns->second.end() ? pod.RequestCPUMilli : it->second;
}

}  // namespace

bool fitsOn(const TargetRoom& room, const Resources& podRequests, int64_t podCPUMilli, int64_t overloadThreshold) {
  if (saturatingAdd(room.Requested.CPUMilli, podRequests.CPUMilli) > room.Allocatable.CPUMilli) return false;
  if (saturatingAdd(room.Requested.MemoryBytes, podRequests.MemoryBytes) > room.Allocatable.MemoryBytes) return false;
  if (room.CapacityCPUMilli <= 0) return false;
  return percentOf(saturatingAdd(room.UsageCPUMilli, podCPUMilli), room.CapacityCPUMilli) <= overloadThreshold;
}

std::vector<const std::string*> rankedTargets(const std::vector<std::string>& candidates, const NodeTable& nodes) {
  std::vector<std::pair<int64_t, const std::string*>> ranked;
  for (const auto& n : candidates) {
    if (auto load = targetLoad(n, nodes)) ranked.emplace_back(*load, &n);
  }
  std::ranges::stable_sort(ranked, {}, &std::pair<int64_t, const std::string*>::first);
  std::vector<const std::string*> out;
  out.reserve(ranked.size());
  for (const auto& r : ranked) out.push_back(r.second);
  return out;
}

std::string pickFittingTarget(FitLookups& lookups, const Pod& pod, const std::vector<std::string>& candidates,
                              const NodeTable& nodes, int64_t overloadThreshold) {
  auto ranked = rankedTargets(candidates, nodes);
  int64_t podCPU = ranked.empty() ? 0 : measuredCPU(lookups, pod);
  for (const std::string* node : ranked) {
    auto alloc = lookups.Allocatable.find(*node);
    if (alloc == lookups.Allocatable.end()) continue;
    const auto& requested = requestedOn(lookups, *node);
    if (!requested) continue;
    const NodeLoad* n = nodes.find(*node);  // there: it has a load
    TargetRoom room{.Allocatable = alloc->second,
                    .Requested = *requested,
                    .UsageCPUMilli = n->Usage.cpu,
                    .CapacityCPUMilli = n->Capacity.cpu};
    if (fitsOn(room, Resources{pod.RequestCPUMilli, pod.RequestMemoryBytes}, podCPU, overloadThreshold)) return *node;
  }
  return "";
}

}  // namespace evenkeel
