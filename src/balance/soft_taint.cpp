#include "balance/soft_taint.hpp"

#include <algorithm>

#include "log.hpp"

namespace evenkeel {

std::vector<std::string> softTaintNodes(const NodeTable& nodes, const std::vector<std::string>& overloaded,
                                        int64_t maxPercent) {
  size_t schedulable = 0;
  for (const auto& r : nodes.rows()) schedulable += r.HasCapacity && !r.Cordoned;
  const size_t limit = schedulable * static_cast<size_t>(std::clamp<int64_t>(maxPercent, 0, 100)) / 100;
  std::vector<const NodeLoad*> hot;
  for (const auto& name : overloaded) {
    const NodeLoad* n = nodes.find(name);
    if (n && !n->Cordoned) hot.push_back(n);
  }
  std::sort(hot.begin(), hot.end(), [](const NodeLoad* a, const NodeLoad* b) {
    return a->CPUPercent != b->CPUPercent ? a->CPUPercent > b->CPUPercent : a->Name < b->Name;
  });
  if (hot.size() > limit) hot.resize(limit);
  std::vector<std::string> out;
  out.reserve(hot.size());
  for (const NodeLoad* n : hot) out.push_back(n->Name);
  return out;
}

void applySoftTaint(const Clientset& clientset, TaintCustody& taints, const NodeTable& nodes,
                    const Classification& classes, const PassSettings& settings) {
  if (!settings.placement.SoftTaint || settings.guards.DryRun) return;  // a dry run writes nothing
  std::vector<std::string> want = softTaintNodes(nodes, classes.overloaded, settings.placement.SoftTaintMaxPercent);
  std::vector<std::string> have = taints.heldFor(preferNoSchedule, TaintCustody::Soft);  // by name
  std::vector<std::string> wantSorted = want;
  std::sort(wantSorted.begin(), wantSorted.end());
  const CordonTimings& t = settings.move.cordon;
  for (const auto& node : have) {
    if (std::binary_search(wantSorted.begin(), wantSorted.end(), node)) continue;
    if (auto r = taints.lift(clientset, node, preferNoSchedule, TaintCustody::Soft, t); r && *r == TaintWrite::Written)
      logf("Removed taint {}:{} from node {}: no longer overloaded", overloadTaintKey, preferNoSchedule, node);
  }
  for (const auto& node : want) {  // the hottest first
    if (std::binary_search(have.begin(), have.end(), node)) continue;
    if (!taints.writable()) return;  // stopping, or out of lease: the custody lifts them
    auto r = taints.place(clientset, node, preferNoSchedule, TaintCustody::Soft, t);
    if (!r) {
      logf("Failed to taint node {}: {}", node, r.error().Message);
    } else if (*r == TaintWrite::Written) {
      logf("Tainted node {} {}:{}: overloaded", node, overloadTaintKey, preferNoSchedule);
    }
  }
}

void markSoftTainted(std::vector<NodeLoad>& byName, const TaintCustody& taints) {
  for (const auto& node : taints.heldFor(preferNoSchedule, TaintCustody::Soft)) {
    auto it = std::lower_bound(byName.begin(), byName.end(), node, [](const NodeLoad& n, const std::string& s) { return n.Name < s; });
    if (it != byName.end() && it->Name == node) it->Taint = preferNoSchedule;
  }
}

}  // namespace evenkeel
