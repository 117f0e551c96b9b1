#include "balance/left_cordons.hpp"

#include "balance/cordon.hpp"
#include "cluster/node_update.hpp"
#include "log.hpp"

namespace evenkeel {

void retryLeftCordons(const Clientset& clientset, HeldCordon& held, const CordonTimings& t) {
  for (const auto& node : held.leftCordonedNodes()) {
    // A node cordoned again since by somebody else no longer carries our mark: not ours to lift.
    if (!t.marker.empty()) {
      if (auto n = getNode(clientset, node); n && n->CordonedBy != t.marker) {
        held.liftedAtLast(node);
        continue;
      }
    }
    if (auto r = uncordonNode(clientset, node, t); !r) {
      logf("Still unable to uncordon node {}: {}", node, r.error().Message);
    } else {
      logf("Uncordoned node {}, left cordoned by an earlier move", node);
      held.liftedAtLast(node);
    }
  }
}

void liftOwnLeftoverCordons(const Clientset& clientset, HeldCordon& held, const CordonTimings& t) {
  if (t.marker.empty()) return;
  auto nodes = listNodes(clientset);
  if (!nodes) {
    logJoin("Unable to look for cordons left by an earlier run:", nodes.error());
    return;
  }
  for (const auto& n : *nodes) {
    if (n.CordonedBy != t.marker) continue;
    auto r = uncordonNode(clientset, n.Name, t);  // also takes a stale mark off a schedulable node
    if (!n.Unschedulable) continue;
    if (!r) {
      logf("Unable to uncordon node {}, left cordoned by an earlier run of this service: {}", n.Name, r.error().Message);
      held.leftCordoned(n.Name);
    } else {
      logf("Uncordoned node {}, left cordoned by an earlier run of this service", n.Name);
    }
  }
}

}  // namespace evenkeel
