#include "balance/move_guard.hpp"

#include <thread>

#include "log.hpp"
#include "metrics/service_metrics.hpp"

namespace evenkeel {

namespace {

using Clock = std::chrono::steady_clock;

bool ownedBy(const Pod& p, const std::string& ownerUID) {
  for (const auto& o : p.Owners)
    if (o.UID == ownerUID) return true;
  return false;
}

}  // namespace

MoveGuard::MoveGuard(const Clientset& clientset, CordonCustody& custody, const GuardPlan* plan, const Pod& pod,
                     const CordonTimings& t, const PassWatch& watch, MoveRecord& record)
    : clientset(clientset), custody(custody), pod(pod), timings(t), watch(watch), record(record) {
  if (!plan) return;
  record.Guard = GuardRecord{.Effect = plan->Effect, .Nodes = plan->Set.Nodes, .NotGuarded = plan->Set.NotGuarded};
  ownerUID = pod.Owners.empty() ? "" : pod.Owners.front().UID;
  strictTimeout = plan->StrictTimeout;
  if (plan->Set.Nodes.empty()) {
    metrics::recordGuardedNodes(0);
    return;
  }
  // The view until it has listed knows no pod: the move lists the namespace instead.
  if (auto owned = watch.ownedPods ? watch.ownedPods(ownerUID) : std::nullopt) {
    useView = true;
    for (const auto& p : *owned) before.insert(p.UIDHash);
  } else if (auto pods = listPods(clientset, PodQuery{.Namespace = pod.Namespace})) {
    for (const auto& p : *pods)
      if (ownedBy(p, ownerUID)) before.insert(podUIDHash(p.UID));
  }
  before.insert(podUIDHash(pod.UID));
  placedAt = Clock::now();
  active = true;
  for (const auto& node : plan->Set.Nodes) {
    auto r = custody.taints().place(clientset, node, plan->Effect, TaintCustody::Guard, t);
    if (r && *r != TaintWrite::NotOurs) {
      placed.push_back(node);
    } else {
      ++record.Guard->Failed;
      if (!r) logf("Failed to taint node {}: {}", node, r.error().Message);
    }
  }
  logf("Placement guard: tainted {} node(s) {}:{}{}", placed.size(), overloadTaintKey, plan->Effect,
       plan->Set.NotGuarded > 0 ? fmt::format(", {} more not guarded (PLACEMENT_MAX_NODES)", plan->Set.NotGuarded) : "");
  metrics::recordGuardedNodes(static_cast<int64_t>(placed.size()));
}

MoveGuard::~MoveGuard() { lift(); }

std::optional<std::string> MoveGuard::boundNode(const std::string& source) const {
  if (useView) {
    auto owned = watch.ownedPods(ownerUID);
    if (!owned) return std::nullopt;
    for (const auto& p : *owned)
      if (!p.Node.empty() && p.Node != source && !before.contains(p.UIDHash)) return p.Node;
    return std::nullopt;
  }
  auto pods = listPods(clientset, PodQuery{.Namespace = pod.Namespace});
  if (!pods) return std::nullopt;
  for (const auto& p : *pods)
    if (!p.NodeName.empty() && p.NodeName != source && ownedBy(p, ownerUID) && !before.contains(podUIDHash(p.UID)))
      return p.NodeName;
  return std::nullopt;
}

MoveTimings MoveGuard::awaitBound(const std::string& source, const MoveTimings& t) {
  if (!active) return t;
  using namespace std::chrono;
  const auto start = Clock::now();
  auto until = [&](nanoseconds d) { return d >= Clock::time_point::max() - start ? Clock::time_point::max() : start + d; };
  const auto deadline = until(t.respawnTimeout);
  const auto strictEnd = strictTimeout ? until(*strictTimeout) : Clock::time_point::max();
  // The view is in memory: look often. A listing costs the API server: look as the wait does.
  const nanoseconds poll = useView ? nanoseconds(milliseconds(50)) : t.pollInterval;
  while (custody.keeps(source)) {  // a stop or a lost lease lifts the taints through the custody
    if (auto node = boundNode(source)) {
      record.Guard->BoundNode = *node;
      logf("Placement guard lifted: the replacement is bound to node {}", *node);
      break;
    }
    auto now = Clock::now();
    if (now >= strictEnd) {
      record.Guard->StrictTimedOut = true;
      logf("Placement guard lifted after {}: the replacement is not bound", formatDuration(*strictTimeout));
      break;
    }
    if (now >= deadline) break;
    std::this_thread::sleep_until(std::min({now + poll, strictEnd, deadline}));
  }
  lift();
  MoveTimings left = t;
  if (deadline != Clock::time_point::max()) left.respawnTimeout = std::max(nanoseconds(0), nanoseconds(deadline - Clock::now()));
  return left;
}

void MoveGuard::lift() {
  if (!active) return;
  active = false;
  for (const auto& node : placed) (void)custody.taints().lift(clientset, node, record.Guard->Effect, TaintCustody::Guard, timings);
  record.Guard->HeldFor = Clock::now() - placedAt;
}

}  // namespace evenkeel
