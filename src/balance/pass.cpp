#include "balance/pass.hpp"

#include "balance/eligibility.hpp"
#include "balance/left_cordons.hpp"
#include "balance/move.hpp"
#include "balance/snapshot.hpp"
#include <unordered_set>

#include "log.hpp"

namespace evenkeel {

namespace {

PassReport walkPass(const Clientset& clientset, const MetricsClient& metricsClient, EventBus& bus,
                    const PassSettings& settings, HeldCordon& held, const PassWatch& watch, PassReport report) {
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
  for (const auto& n : *nodes) {
    if (n.Unschedulable) cordoned.insert(n.Name);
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
  for (const auto& node : overloaded) {
    auto pods = listPods(clientset, PodQuery{.NodeName = node});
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
      std::string targetNode = pickTargetNode(underloaded, nodeUsage, nodeCapacity);
      if (targetNode.empty()) {
        ++skipped.NoTarget;
        continue;
      }
      MoveRecord record;
      auto moved = movePod(clientset, bus, held, pod, node, targetNode, settings.move, record, watch);
      if (moved == MoveResult::Moved) {
        report.Outcome = PassOutcome::Moved;
        report.Error.clear();
        report.Move = std::move(record);
        return report;
      }
      if (moved == MoveResult::NotAllowed) return report;  // stopping, or the lease ran out: start nothing more
      ++skipped.MoveFailed;
    }
  }
  return report;
}

}  // namespace

PassReport balanceNodes(const Clientset& clientset, const MetricsClient& metricsClient, EventBus& bus,
                        const PassSettings& settings, HeldCordon& held, const PassWatch& watch) {
  const auto began = std::chrono::steady_clock::now();
  PassReport report{.Start = localNow(),
                    .Thresholds = {.CPUOver = settings.cpuOverloadThreshold,
                                   .CPUUnder = settings.cpuUnderloadThreshold,
                                   .MemoryOver = settings.memoryOverloadThreshold,
                                   .MemoryUnder = settings.memoryUnderloadThreshold}};
  if (watch.passBegan) watch.passBegan(report.Start);
  retryLeftCordons(clientset, held, settings.move.cordon);
  report = walkPass(clientset, metricsClient, bus, settings, held, watch, std::move(report));
  report.Duration = std::chrono::steady_clock::now() - began;
  return report;
}

}  // namespace evenkeel
