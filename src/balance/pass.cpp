#include "balance/pass.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "balance/effective_choice.hpp"
#include "balance/eligibility.hpp"
#include "balance/guard_rules.hpp"
#include "balance/move.hpp"
#include "balance/pass_metrics.hpp"
#include "balance/snapshot.hpp"
#include "balance/target_fit.hpp"
#include "cluster/pod_metrics.hpp"
#include "log.hpp"

namespace evenkeel {

namespace {

// The rules every pod choice applies first, each counted (and the host-path and guard-rail ones
// logged) where it passes a pod over.
bool movable(const Pod& pod, const GuardRails& guards, const RecentMoves& recent, SkipCounts& skipped) {
  if (pod.Namespace == "kube-system") {
    ++skipped.SystemNamespace;
    return false;
  }
  if (isDaemonSet(pod)) {
    ++skipped.DaemonSet;
    return false;
  }
  if (pod.Phase != "Running") {
    ++skipped.NotRunning;
    return false;
  }
  if (usesHostPath(pod)) {
    logf("Skipping pod {}/{} (uses hostPath)", pod.Namespace, pod.Name);
    ++skipped.HostPath;
    return false;
  }
  if (auto rule = guardSkip(guards, recent, pod, std::chrono::system_clock::now())) {
    countSkip(skipped, *rule);
    return false;
  }
  return true;
}

// The pods of an overloaded node, or nothing (counted) when it rests after a move or its pods
// cannot be listed.
std::optional<std::vector<Pod>> podsOfSource(const Clientset& clientset, const GuardRails& guards,
                                             const RecentMoves& recent, const std::string& node, PassReport& report) {
  if (!restedSource(guards, recent, node)) {
    ++report.Skipped.NodeCooldown;
    return std::nullopt;
  }
  auto pods = listPods(clientset, PodQuery{.NodeName = node, .Requests = guards.TargetFit});
  if (!pods) {
    logJoin("Failed to list pods for node", node, pods.error());
    ++report.Skipped.NodesUnlisted;
    report.Error = pods.error().Message;
    return std::nullopt;
  }
  return std::move(*pods);
}

// The target for `pod` among `targets`, or "" (counted) when there is none.
std::string targetFor(const Pod& pod, const std::vector<std::string>& targets, FitLookups& fit,
                      const PassSettings& settings, const CpuAndMemoryByNode& nodeUsage,
                      const CpuAndMemoryByNode& nodeCapacity, SkipCounts& skipped) {
  const GuardRails& guards = settings.guards;
  std::string targetNode =
      guards.TargetFit ? pickFittingTarget(fit, pod, targets, nodeUsage, nodeCapacity, settings.cpuOverloadThreshold)
                       : pickTargetNode(targets, nodeUsage, nodeCapacity);
  if (targetNode.empty()) {
    if (guards.TargetFit) {
      logf("Skipping pod {}/{} (no target fits)", pod.Namespace, pod.Name);
      countSkip(skipped, SkipRule::NoFit);
    } else {
      ++skipped.NoTarget;
    }
  }
  return targetNode;
}

// Moves the pod (or, in a dry run, says it would). True when the pass ends here: a move or a dry
// run is in the report, or no move may start any more; false when the walk goes on.
bool endsThePass(const Clientset& clientset, EventBus& bus, CordonCustody& held, RecentMoves& recent, const Pod& pod,
                 const std::string& node, const std::string& targetNode,
                 const PassSettings& settings, const PassWatch& watch, PassReport& report) {
  const GuardRails& guards = settings.guards;
  if (guards.DryRun) {
    logf("Dry run: would move {}/{} from {} to {}", pod.Namespace, pod.Name, node, targetNode);
    report.Outcome = PassOutcome::DryRun;
    report.Error.clear();
    report.WouldMove = MoveStart{localNow(), pod.Namespace, pod.Name, node, targetNode};
    return true;
  }
  MoveRecord record;
  auto moved = movePod(clientset, bus, held, pod, node, targetNode, settings.move, record, watch, guards);
  if (moved == MoveResult::Moved) {
    if (guards.MoveCooldown.count() > 0) {
      noteMove(recent, {.At = std::chrono::steady_clock::now(),
                        .FromNode = node,
                        .ToNode = targetNode,
                        .OwnerUID = pod.Owners.empty() ? "" : pod.Owners.front().UID});
    }
    report.Outcome = PassOutcome::Moved;
    report.Error.clear();
    report.Move = std::move(record);
    return true;
  }
  if (moved == MoveResult::NotAllowed) return true;  // stopping, or the lease ran out: start nothing more
  if (moved == MoveResult::BudgetRefused) {
    countSkip(report.Skipped, SkipRule::Budget);
  } else {
    ++report.Skipped.MoveFailed;
  }
  return false;
}

CpuLoad cpuOf(const std::string& node, const CpuAndMemoryByNode& usage, const CpuAndMemoryByNode& capacity) {
  auto u = usage.find(node);
  auto c = capacity.find(node);
  return {u == usage.end() ? 0 : u->second.cpu, c == capacity.end() ? 0 : c->second.cpu};
}

// The effective choice: the overloaded nodes from the most loaded down; on each, its movable pods
// in the order effectiveOrder gives against the least-loaded target, by the CPU the metrics API
// reports for each pod. The guard rails apply as in the walk.
PassReport moveByEffect(const Clientset& clientset, const MetricsClient& metricsClient, EventBus& bus,
                        const PassSettings& settings, CordonCustody& held, RecentMoves& recent, const PassWatch& watch,
                        const Classification& classes, const std::vector<std::string>& targets, FitLookups& fit,
                        const CpuAndMemoryByNode& nodeUsage, const CpuAndMemoryByNode& nodeCapacity,
                        PassReport report) {
  const GuardRails& guards = settings.guards;
  report.PodChoice = "effective";
  auto podMetrics = listPodMetrics(metricsClient, "");
  if (!podMetrics) {
    logJoin("Failed to get pod metrics:", podMetrics.error());
    report.Outcome = PassOutcome::APIError;
    report.Error = podMetrics.error().Message;
    return report;
  }
  std::unordered_map<std::string, int64_t> podCPU;  // "namespace/name" -> millicores
  for (const auto& m : *podMetrics) podCPU[m.Namespace + "/" + m.Name] = m.CPUMilli;
  podMetrics->clear();

  std::vector<std::pair<int64_t, std::string>> byLoad;  // (CPU%, node), most loaded first
  for (const auto& node : classes.overloaded) {
    CpuLoad load = cpuOf(node, nodeUsage, nodeCapacity);
    byLoad.emplace_back(percentOf(load.used, load.capacity), node);
  }
  std::stable_sort(byLoad.begin(), byLoad.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  const std::string named = pickTargetNode(targets, nodeUsage, nodeCapacity);
  const CpuLoad target = cpuOf(named, nodeUsage, nodeCapacity);
  auto& skipped = report.Skipped;
  for (const auto& [percent, node] : byLoad) {
    auto pods = podsOfSource(clientset, guards, recent, node, report);
    if (!pods) continue;
    std::vector<const Pod*> candidates;
    std::vector<std::optional<int64_t>> cpu;
    for (const auto& pod : *pods) {
      if (!movable(pod, guards, recent, skipped)) continue;
      candidates.push_back(&pod);
      auto m = podCPU.find(pod.Namespace + "/" + pod.Name);
      cpu.push_back(m == podCPU.end() ? std::nullopt : std::optional<int64_t>(m->second));
    }
    if (named.empty()) {
      skipped.NoTarget += static_cast<int64_t>(candidates.size());
      continue;
    }
    const CpuLoad source = cpuOf(node, nodeUsage, nodeCapacity);
    auto order = effectiveOrder(cpu, source, target, settings.cpuOverloadThreshold);
    skipped.NoFit += static_cast<int64_t>(candidates.size() - order.size());
    if (order.empty() && !candidates.empty()) {
      logf("No pod on {} can move to {} without overloading it (by pod metrics)", node, named);
    }
    for (size_t i : order) {
      const Pod& pod = *candidates[i];
      int64_t use = *cpu[i];
      logf("Chose pod {}/{} by its effect: {}m of {}'s {}m, {} {}% -> {}%, {} {}% -> {}%", pod.Namespace, pod.Name, use,
           node, source.used, node, percent, percentOf(source.used - use, source.capacity), named,
           percentOf(target.used, target.capacity), percentOf(target.used + use, target.capacity));
      // With target fit on, the pod's requests must fit too, which may name another target.
      std::string targetNode = guards.TargetFit ? targetFor(pod, targets, fit, settings, nodeUsage, nodeCapacity, skipped) : named;
      if (targetNode.empty()) continue;
      if (endsThePass(clientset, bus, held, recent, pod, node, targetNode, settings, watch, report)) return report;
    }
  }
  return report;
}

PassReport walkPass(const Clientset& clientset, const MetricsClient& metricsClient, EventBus& bus,
                    const PassSettings& settings, CordonCustody& held, RecentMoves& recent, const PassWatch& watch,
                    PassReport report) {
  const GuardRails& guards = settings.guards;
  if (guards.MoveCooldown.count() > 0) forgetOlderThan(recent, guards.MoveCooldown, std::chrono::steady_clock::now());
  auto metrics = listNodeMetrics(metricsClient);
  if (!metrics) {
    logJoin("Failed to get node metrics:", metrics.error());
    // Not found or unavailable: the metrics API is not served (no metrics-server, or it is down).
    int status = metrics.error().HTTPStatus;
    report.Outcome = status == 404 || status == 503 ? PassOutcome::NoMetrics : PassOutcome::APIError;
    report.Error = metrics.error().Message;
    return report;
  }
  CpuAndMemoryByNode nodeUsage = tabulateByNode(*metrics);
  metrics->clear();
  auto nodes = listNodes(clientset, guards.TargetFit);
  if (!nodes) {
    logJoin("Failed to list nodes:", nodes.error());
    report.Outcome = PassOutcome::APIError;
    report.Error = nodes.error().Message;
    return report;
  }
  CpuAndMemoryByNode nodeCapacity = tabulateByNode(*nodes);
  std::unordered_set<std::string> cordoned;
  FitLookups fit{.clientset = &clientset, .metricsClient = &metricsClient};
  for (const auto& n : *nodes) {
    if (n.Unschedulable) cordoned.insert(n.Name);
    if (guards.TargetFit) fit.Allocatable[n.Name] = {n.AllocatableCPUMilli, n.AllocatableMemoryBytes};
  }
  nodes->clear();

  Classification classes =
      classifyNodes(nodeUsage, nodeCapacity, settings.cpuOverloadThreshold, settings.cpuUnderloadThreshold);
  const auto& [overloaded, underloaded] = classes;
  report.Nodes = nodeLoads(nodeUsage, nodeCapacity, cordoned, classes);
  logJoin("Overloaded nodes:", overloaded);
  logJoin("Underloaded nodes:", underloaded);
  if (nodeUsage.empty()) {
    report.Outcome = PassOutcome::NoMetrics;
    return report;
  }
  if (overloaded.empty() || underloaded.empty()) {
    report.Outcome = overloaded.empty() ? PassOutcome::NoOverloaded : PassOutcome::NoUnderloaded;
    return report;
  }

  report.Outcome = PassOutcome::NoMovablePod;
  auto& skipped = report.Skipped;
  const std::vector<std::string> targets = restedTargets(guards, recent, underloaded);
  skipped.NodeCooldown += static_cast<int64_t>(underloaded.size() - targets.size());
  if (targets.empty()) return report;
  if (settings.podChoice == PodChoice::Effective) {
    return moveByEffect(clientset, metricsClient, bus, settings, held, recent, watch, classes, targets, fit, nodeUsage,
                        nodeCapacity, std::move(report));
  }
  for (const auto& node : overloaded) {
    auto pods = podsOfSource(clientset, guards, recent, node, report);
    if (!pods) continue;
    for (const auto& pod : *pods) {
      if (!movable(pod, guards, recent, skipped)) continue;
      std::string targetNode = targetFor(pod, targets, fit, settings, nodeUsage, nodeCapacity, skipped);
      if (targetNode.empty()) continue;
      if (endsThePass(clientset, bus, held, recent, pod, node, targetNode, settings, watch, report)) {
        return report;
      }
    }
  }
  return report;
}

}  // namespace

PassReport balanceNodes(const Clientset& clientset, const MetricsClient& metricsClient, EventBus& bus,
                        const PassSettings& settings, CordonCustody& held, RecentMoves& recent, const PassWatch& watch) {
  const auto began = std::chrono::steady_clock::now();
  PassReport report{.Start = localNow(),
                    .Thresholds = {.CPUOver = settings.cpuOverloadThreshold,
                                   .CPUUnder = settings.cpuUnderloadThreshold,
                                   .MemoryOver = settings.memoryOverloadThreshold,
                                   .MemoryUnder = settings.memoryUnderloadThreshold}};
  if (watch.passBegan) watch.passBegan(report.Start);
  held.liftLeftovers(clientset, settings.move.cordon);
  report = walkPass(clientset, metricsClient, bus, settings, held, recent, watch, std::move(report));
  report.Duration = std::chrono::steady_clock::now() - began;
  recordPassMetrics(report);
  return report;
}

}  // namespace evenkeel
