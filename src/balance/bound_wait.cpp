#include "balance/bound_wait.hpp"

#include "log.hpp"

namespace evenkeel {

std::optional<BoundWaitStart> beginBoundWait(const PodsView& view, const std::string& ownerUID) {
  BoundWaitStart start{.cursor = view.BindCursor()};
  auto owned = view.PodsOwnedBy(ownerUID);  // after the cursor: a pod bound between the two is in both
  if (!owned) return std::nullopt;
  for (const auto& p : *owned) start.before.insert(p.UIDHash);
  return start;
}

std::optional<Pod> waitForBound(const PodsView& view, BoundWaitStart start, const CordonCustody& held, const Pod& pod,
                                const std::string& sourceNode, const std::string& ownerUID, const MoveTimings& t) {
  using clock = std::chrono::steady_clock;
  const auto began = clock::now();
  const auto deadline = t.respawnTimeout >= clock::time_point::max() - began ? clock::time_point::max() : began + t.respawnTimeout;
  auto nextLine = began + t.pollInterval;
  auto isNew = [&](uint64_t uid, const std::string& node) { return !node.empty() && node != sourceNode && !start.before.contains(uid); };
  for (;;) {
    if (clock::now() >= deadline) {
      logLine("Pod respawn timeout reached");
      return std::nullopt;
    }
    if (!held.keeps(sourceNode)) return std::nullopt;
    // Wakes for the keep check and the waiting line at least every poll interval.
    auto binds = view.BindsSince(ownerUID, start.cursor, std::min({deadline, nextLine, clock::now() + std::chrono::milliseconds(200)}));
    if (!binds) {
      // The view listed afresh: what is bound now, of the owner, says it.
      for (const auto& p : view.PodsOwnedBy(ownerUID).value_or(std::vector<OwnedPod>{})) {
        if (isNew(p.UIDHash, p.Node)) return Pod{.Namespace = p.Namespace, .Name = p.Name, .NodeName = p.Node, .Phase = p.Phase};
      }
    } else {
      for (const auto& b : *binds) {
        if (isNew(b.UIDHash, b.Node)) return Pod{.Namespace = b.Namespace, .Name = b.Name, .NodeName = b.Node};
      }
    }
    if (clock::now() >= nextLine) {
      nextLine += t.pollInterval;
      if (t.podInWaitLine) {
        logf("Waiting for replacement pod of {}/{} to be bound...", pod.Namespace, pod.Name);
      } else {
        logLine("Waiting for replacement pod to be bound...");
      }
    }
  }
}

}  // namespace evenkeel
