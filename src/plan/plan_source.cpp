#include "plan/plan_source.hpp"

#include <algorithm>
#include <unordered_map>

namespace evenkeel::plan {

std::optional<PlanInput> planInput(const PassReport& report, const PodVisit& visit, const PassSettings& settings,
                                   std::chrono::nanoseconds pause, size_t podsHint) {
  PlanInput in{.Settings = settings, .Pause = pause, .FromPass = report.Sequence, .Now = report.Start.Instant};
  // Of the scope, the pod view answers the namespaces only: it keeps no labels, priorities,
  // volumes or annotations, and a rule on what it does not keep would keep every pod in place.
  in.Settings.scope = Scope{.Namespaces = settings.scope.Namespaces, .ExcludeNamespaces = settings.scope.ExcludeNamespaces};
  in.Nodes.reserve(report.Nodes.size());
  std::unordered_map<std::string_view, uint32_t> index;
  index.reserve(report.Nodes.size());
  for (const NodeLoad& n : report.Nodes) {
    index.emplace(n.Name, static_cast<uint32_t>(in.Nodes.size()));
    in.Nodes.push_back({.Name = n.Name, .Usage = n.Usage, .Capacity = n.Capacity,
                        .AllocatableCPUMilli = n.AllocatableCPUMilli, .AllocatableMemoryBytes = n.AllocatableMemoryBytes,
                        .HasMetrics = n.HasMetrics, .HasCapacity = n.HasCapacity, .Cordoned = n.Cordoned,
                        .NotBalanced = n.NotBalanced});
  }
  in.Pods.reserve(podsHint);
  in.PodNames.reserve(podsHint * 32);
  bool any = visit([&](const PodFacts& f) {
    auto node = index.find(f.Node);
    in.addPod(f.Namespace, f.Name,
              {.Node = node == index.end() ? unbound : node->second, .Running = f.Phase == "Running",
               .Ended = f.Phase == "Succeeded" || f.Phase == "Failed", .DaemonSet = f.DaemonSet, .HostPath = f.HostPath,
               .Terminating = f.Terminating, .OwnerHash = f.OwnerHash, .Created = f.Created,
               .RequestCPUMilli = f.RequestCPUMilli, .RequestMemoryBytes = f.RequestMemoryBytes});
  });
  if (!any) return std::nullopt;
  // The view's order is a hash table's; a pass lists a node's pods by namespace and name.
  auto key = [&in](const PlanPod& p) { return std::pair(in.namespaceOf(p), in.nameOf(p)); };
  std::ranges::sort(in.Pods, {}, key);
  return in;
}

void addPodUse(PlanInput& input, std::vector<PodUsage>& podUse) {
  auto useKey = [](const PodUsage& u) { return std::pair<std::string_view, std::string_view>(u.Namespace, u.Name); };
  std::ranges::sort(podUse, {}, useKey);
  auto u = podUse.begin();
  for (PlanPod& p : input.Pods) {  // both by namespace and name: one walk
    const std::pair key(input.namespaceOf(p), input.nameOf(p));
    while (u != podUse.end() && useKey(*u) < key) ++u;
    if (u != podUse.end() && useKey(*u) == key) {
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
  if (std::ranges::none_of(latest->Nodes, &NodeLoad::HasMetrics)) {
    answer->waitingFor = "node metrics";  // the pass could not read them: nothing to plan from
    return answer;
  }
  auto input = planInput(*latest, [&](const auto& each) { return source.pods->ForEachPod(each); }, source.settings,
                         source.pause, source.pods->Size());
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
