#include "plan/plan_source.hpp"

#include <algorithm>
#include <unordered_map>

namespace evenkeel::plan {

std::optional<PlanInput> planInput(const PassReport& report, const PodVisit& visit, const PassSettings& settings,
                                   std::chrono::nanoseconds pause) {
  PlanInput in{.Settings = settings, .Pause = pause, .FromPass = report.Sequence, .Now = report.Start.Instant};
  in.Nodes.reserve(report.Nodes.size());
  std::unordered_map<std::string_view, uint32_t> index;
  index.reserve(report.Nodes.size());
  for (const NodeLoad& n : report.Nodes) {
    index.emplace(n.Name, static_cast<uint32_t>(in.Nodes.size()));
    in.Nodes.push_back({.Name = n.Name, .Usage = n.Usage, .Capacity = n.Capacity,
                        .AllocatableCPUMilli = n.AllocatableCPUMilli, .AllocatableMemoryBytes = n.AllocatableMemoryBytes,
                        .HasMetrics = n.HasMetrics, .HasCapacity = n.HasCapacity, .Cordoned = n.Cordoned});
  }
  bool any = visit([&](const PodFacts& f) {
    auto node = index.find(f.Node);
    in.Pods.push_back({.Namespace = std::string(f.Namespace), .Name = std::string(f.Name),
                       .Node = node == index.end() ? unbound : node->second, .Running = f.Phase == "Running",
                       .Ended = f.Phase == "Succeeded" || f.Phase == "Failed", .OwnerKind = std::string(f.OwnerKind),
                       .OwnerHash = f.OwnerHash, .DaemonSet = f.DaemonSet, .HostPath = f.HostPath,
                       .Terminating = f.Terminating, .Created = f.Created, .RequestCPUMilli = f.RequestCPUMilli,
                       .RequestMemoryBytes = f.RequestMemoryBytes});
  });
  if (!any) return std::nullopt;
  // The view's order is a hash table's; a pass lists a node's pods by namespace and name.
  std::ranges::sort(in.Pods, [](const PlanPod& a, const PlanPod& b) {
    return std::tie(a.Namespace, a.Name) < std::tie(b.Namespace, b.Name);
  });
  return in;
}

void addPodUse(PlanInput& input, std::vector<PodUsage>& podUse) {
  std::ranges::sort(podUse, [](const PodUsage& a, const PodUsage& b) {
    return std::tie(a.Namespace, a.Name) < std::tie(b.Namespace, b.Name);
  });
  auto u = podUse.begin();
  for (PlanPod& p : input.Pods) {  // both by namespace and name: one walk
    while (u != podUse.end() && std::tie(u->Namespace, u->Name) < std::tie(p.Namespace, p.Name)) ++u;
    if (u != podUse.end() && u->Namespace == p.Namespace && u->Name == p.Name) {
      p.CPUMilli = u->CPUMilli;
      p.MemoryBytes = u->MemoryBytes;
    }
  }
}

std::shared_ptr<const PlanAnswer> currentPlan(PlanSource& source) {
  std::shared_ptr<const PassReport> latest = source.hub->Latest();
  std::lock_guard lock(source.mu);
  if (latest && source.made && source.madeFor == latest->Sequence) return source.made;
  auto answer = std::make_shared<PlanAnswer>(PlanAnswer{.dryRun = source.settings.guards.DryRun,
                                                        .podChoice = source.settings.podChoice,
                                                        .pause = source.pause});
  if (!latest) {
    answer->waitingFor = "first pass";
    return answer;
  }
  answer->passStart = latest->Start;
  if (latest->Nodes.empty()) {
    answer->waitingFor = "node metrics";  // the pass could not read the nodes
    return answer;
  }
  auto input = planInput(*latest, [&](const auto& each) { return source.pods->ForEachPod(each); }, source.settings,
                         source.pause);
  if (!input) {
    answer->waitingFor = "pods view";  // not kept: the view may have listed by the next request
    return answer;
  }
  if (auto use = listPodMetrics(source.metricsClient, "")) {
    addPodUse(*input, *use);
  } else {
    answer->podMetricsError = use.error().Message;
  }
  answer->plan = simulate(std::move(*input));
  source.made = answer;
  source.madeFor = latest->Sequence;
  return answer;
}

}  // namespace evenkeel::plan
