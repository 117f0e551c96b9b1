#include "balance/pass.hpp"

#include "balance/eligibility.hpp"
#include "balance/left_cordons.hpp"
#include "balance/guard_rules.hpp"
#include "balance/move.hpp"
#include "balance/move_kube_event.hpp"
#include "balance/pass_metrics.hpp"
#include "balance/snapshot.hpp"
#include "balance/target_fit.hpp"
#include <unordered_set>

#include "log.hpp"

namespace evenkeel {

namespace {

PassReport walkPass(const Clientset& clientset, const MetricsClient& metricsClient, EventBus& bus,
                    const PassSettings& settings, HeldCordon& held, RecentMoves& recent, const PassWatch& watch,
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
  auto nodes = listNodes(clientset);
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
  for (const auto& node : overloaded) {
    if (!restedSource(guards, recent, node)) {
      ++skipped.NodeCooldown;
      continue;
    }
    auto pods = listPods(clientset, PodQuery{.NodeName = node, .Requests = guards.TargetFit});
    if (!pods) {
      logJoin("Failed to list pods for node", node, pods.error());
      ++skipped.NodesUnlisted;
      report.Error = pods.error().Message;
      continue;
    }
    for (const auto& pod : *pods) {
      if (pod.Namespace == "kube-system") {
        ++skipped.SystemNamespace;
        continue;
      }
      if (isDaemonSet(pod)) {
        ++skipped.DaemonSet;
        continue;
      }
      if (pod.Phase != "Running") {
        ++skipped.NotRunning;
        continue;
      }
      if (usesHostPath(pod)) {
        logf("Skipping pod {}/{} (uses hostPath)", pod.Namespace, pod.Name);
        ++skipped.HostPath;
        continue;
      }
      if (auto rule = guardSkip(guards, recent, pod, std::chrono::system_clock::now())) {
        countSkip(skipped, *rule);
        continue;
      }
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
        continue;
      }
      if (guards.DryRun) {
        logf("Dry run: would move {}/{} from {} to {}", pod.Namespace, pod.Name, node, targetNode);
        report.Outcome = PassOutcome::DryRun;
        report.Error.clear();
        report.WouldMove = MoveStart{localNow(), pod.Namespace, pod.Name, node, targetNode};
        return report;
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
        recordMoveEvent(clientset, record,
                        {.SourceCPUPercent = percentOf(nodeUsage[node].cpu, nodeCapacity[node].cpu),
                         .CPUOverloadThreshold = settings.cpuOverloadThreshold,
                         .RespawnTimeout = settings.move.respawnTimeout});
        report.Outcome = PassOutcome::Moved;
        report.Error.clear();
        report.Move = std::move(record);
        return report;
      }
      if (moved == MoveResult::NotAllowed) return report;  // stopping, or the lease ran out: start nothing more
      if (moved == MoveResult::BudgetRefused) {
        countSkip(skipped, SkipRule::Budget);
      } else {
        ++skipped.MoveFailed;
      }
    }
  }
  return report;
}

}  // namespace

PassReport balanceNodes(const Clientset& clientset, const MetricsClient& metricsClient, EventBus& bus,
                        const PassSettings& settings, HeldCordon& held, RecentMoves& recent, const PassWatch& watch) {
  const auto began = std::chrono::steady_clock::now();
  PassReport report{.Start = localNow(),
                    .Thresholds = {.CPUOver = settings.cpuOverloadThreshold,
                                   .CPUUnder = settings.cpuUnderloadThreshold,
                                   .MemoryOver = settings.memoryOverloadThreshold,
                                   .MemoryUnder = settings.memoryUnderloadThreshold}};
  if (watch.passBegan) watch.passBegan(report.Start);
  retryLeftCordons(clientset, held, settings.move.cordon);
  report = walkPass(clientset, metricsClient, bus, settings, held, recent, watch, std::move(report));
  report.Duration = std::chrono::steady_clock::now() - began;
  recordPassMetrics(report);
  return report;
}

}  // namespace evenkeel
