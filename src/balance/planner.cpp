#include "balance/planner.hpp"

#include <algorithm>
#include <unordered_map>

#include "balance/eligibility.hpp"
#include "balance/snapshot.hpp"

namespace evenkeel {

namespace {

// Moves planned so far per owner and per namespace.
struct Tally {
  std::unordered_map<std::string, int64_t> owners;
  std::unordered_map<std::string, int64_t> namespaces;

  static const std::string* ownerOf(const Pod& pod) { return pod.Owners.empty() ? nullptr : &pod.Owners.front().UID; }

  bool allows(const Pod& pod, const MoveLimits& limits) const {
    if (const std::string* owner = ownerOf(pod)) {
      auto it = owners.find(*owner);
      if (it != owners.end() && it->second >= limits.MaxMovesPerOwner) return false;
    }
    if (limits.MaxMovesPerNamespace > 0) {
      auto it = namespaces.find(pod.Namespace);
      if (it != namespaces.end() && it->second >= limits.MaxMovesPerNamespace) return false;
    }
    return true;
  }
  void add(const Pod& pod) {
    if (const std::string* owner = ownerOf(pod)) ++owners[*owner];
    ++namespaces[pod.Namespace];
  }
};

int64_t percentAfter(const NodeLoad& n, int64_t deltaMilli) {
  return n.Capacity.cpu > 0 ? percentOf(n.Usage.cpu + deltaMilli, n.Capacity.cpu) : n.CPUPercent;
}

}  // namespace

size_t cordonRoom(const NodeTable& nodes, int64_t maxCordonedPercent, size_t kept) {
  size_t schedulable = 0;
  for (const auto& n : nodes.rows()) {
    if (n.HasCapacity && !n.Cordoned) ++schedulable;
  }
  size_t cap = std::max<size_t>(1, schedulable * static_cast<size_t>(std::max<int64_t>(maxCordonedPercent, 0)) / 100);
  return cap > kept ? cap - kept : 0;
}

std::vector<PlannedMove> planMoves(CandidateOrder& order, const NodeTable& nodes, const Classification& classes,
                                   std::vector<std::string> targets, const MoveLimits& limits, size_t room,
                                   const PlanLookups& lookups) {
  std::vector<PlannedMove> plan;
  const size_t most = std::min(static_cast<size_t>(std::max<int64_t>(limits.MaxMovesPerPass, 0)), room);
  Tally tally;
  for (const NodeLoad* source : order.sources(nodes, classes)) {
    if (plan.size() >= most || targets.empty()) break;
    const std::vector<Pod>* pods = lookups.podsOf(*source);
    if (!pods) continue;
    // The rule weighs the pods against the least-loaded target still free.
    order.aimAt(nodes.find(pickTargetNode(targets, nodes)));
    order.begin(*source, *pods);
    while (auto candidate = order.next()) {
      const Pod& pod = *candidate->pod;
      if (!tally.allows(pod, limits)) continue;
      std::string target = candidate->target ? *candidate->target : lookups.targetAmong(pod, targets);
      if (target.empty()) continue;
      int64_t use = 0;
      if (lookups.podCPU) {
        auto it = lookups.podCPU->find(pod.Namespace + "/" + pod.Name);
        if (it != lookups.podCPU->end()) use = it->second;
      }
      const NodeLoad* to = nodes.find(target);
      plan.push_back(PlannedMove{.pod = &pod,
                                 .source = source->Name,
                                 .target = target,
                                 .sourcePercentAfter = percentAfter(*source, -use),
                                 .targetPercentAfter = to ? percentAfter(*to, use) : 0});
      tally.add(pod);
      std::erase(targets, target);  // its headroom is this move's
      break;                        // one move per source
    }
  }
  return plan;
}

}  // namespace evenkeel
