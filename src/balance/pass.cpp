#include "balance/pass.hpp"

#include "balance/eligibility.hpp"
#include "balance/move.hpp"
#include "balance/snapshot.hpp"
#include "log.hpp"

namespace evenkeel {

void balanceNodes(const Clientset& clientset, const MetricsClient& metricsClient, EventBus& bus,
                  const PassSettings& settings, HeldCordon& held) {
  auto metrics = listNodeMetrics(metricsClient);
  if (!metrics) {
    logJoin("Failed to get node metrics:", metrics.error());
    return;
  }
  CpuAndMemoryByNode nodeUsage = tabulateByNode(*metrics);
  metrics->clear();
  auto nodes = listNodes(clientset);
  if (!nodes) {
    logJoin("Failed to list nodes:", nodes.error());
    return;
  }
  CpuAndMemoryByNode nodeCapacity = tabulateByNode(*nodes);
  nodes->clear();

  auto [overloaded, underloaded] =
      classifyNodes(nodeUsage, nodeCapacity, settings.cpuOverloadThreshold, settings.cpuUnderloadThreshold);
  logJoin("Overloaded nodes:", overloaded);
  logJoin("Underloaded nodes:", underloaded);
  if (overloaded.empty() || underloaded.empty()) return;

  for (const auto& node : overloaded) {
    auto pods = listPods(clientset, PodQuery{.NodeName = node});
    if (!pods) {
      logJoin("Failed to list pods for node", node, pods.error());
      continue;
    }
    for (const auto& pod : *pods) {
      if (pod.Namespace == "kube-system") continue;
      if (isDaemonSet(pod)) continue;
      if (pod.Phase != "Running") continue;
      if (usesHostPath(pod)) {
        logf("Skipping pod {}/{} (uses hostPath)", pod.Namespace, pod.Name);
        continue;
      }
      std::string targetNode = pickTargetNode(underloaded, nodeUsage, nodeCapacity);
      if (targetNode.empty()) continue;
      if (movePod(clientset, bus, held, pod, node, targetNode, settings.move) == MoveResult::Moved) return;
    }
  }
}

}  // namespace evenkeel
