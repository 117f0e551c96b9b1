#include "balance/move.hpp"

#include <optional>
#include <thread>

#include "balance/bound_wait.hpp"
#include "balance/cordon.hpp"
#include "balance/move_guard.hpp"
#include "cluster/pod_removal.hpp"
#include "log.hpp"
#include "metrics/service_metrics.hpp"

namespace evenkeel {

namespace {

// The replacement rule: Running, an owner reference with `ownerUID`, on a node other than the source.
bool isReplacement(const Pod& candidate, const std::string& ownerUID, const std::string& sourceNode) {
  if (candidate.Phase != "Running" || candidate.NodeName == sourceNode) return false;
  for (const auto& o : candidate.Owners) {
    if (o.UID == ownerUID) return true;
  }
  return false;
}

// Waits for the replacement: a tick every `pollInterval` from the start, at most one tick pending (a
// tick due while a listing runs starts the next round at once; further ones are dropped). Ends
// early, quietly, when the cordon is taken from the move or writes are no longer allowed (a
// lease that ran out while the elector was held up: the move then lifts its cordon itself).
std::optional<Pod> waitForReplacement(const Clientset& clientset, const CordonCustody& held, const Pod& pod,
                                      const std::string& sourceNode, const std::string& ownerUID,
                                      const MoveTimings& t) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  // A timeout past the clock's range waits for ever rather than wrapping into the past.
  const auto deadline = t.respawnTimeout >= clock::time_point::max() - start ? clock::time_point::max() : start + t.respawnTimeout;
  auto nextTick = start + t.pollInterval;
  for (;;) {
    auto now = clock::now();
    if (now >= deadline) {
      logLine("Pod respawn timeout reached");
      return std::nullopt;
    }
    if (now < nextTick) {
      std::this_thread::sleep_until(std::min(nextTick, deadline));
      continue;
    }
    if (!held.keeps(sourceNode)) return std::nullopt;
    // Take this tick; the next is the first grid point still to come, or now if one fell due meanwhile.
    nextTick += t.pollInterval;
    auto pods = listPods(clientset, PodQuery{.Namespace = pod.Namespace});
    if (!pods) {
      logJoin("Failed to list pods:", pods.error());
    } else {
      for (const auto& p : *pods) {
        if (isReplacement(p, ownerUID, sourceNode)) return p;
      }
      if (t.podInWaitLine) {
        logf("Waiting for replacement pod of {}/{} to be Running...", pod.Namespace, pod.Name);
      } else {
        logLine("Waiting for replacement pod to be Running...");
      }
    }
    now = clock::now();
    if (nextTick <= now) {
      while (nextTick + t.pollInterval <= now) nextTick += t.pollInterval;  // dropped ticks
    }
  }
}

}  // namespace

MoveResult movePod(const Clientset& clientset, EventBus& bus, CordonCustody& held, const Pod& pod,
                   const std::string& sourceNode, const std::string& targetNode, const MoveTimings& t,
                   MoveRecord& record, const PassWatch& watch, const GuardRails& guards, const GuardPlan* placement) {
  logf("Rescheduling pod {}/{} from {} to {}\n", pod.Namespace, pod.Name, sourceNode, targetNode);
  if (!held.hold(sourceNode, t.cordon)) return MoveResult::NotAllowed;
  const auto cordonBegan = std::chrono::steady_clock::now();
  record.CordonedAt = localNow();
  if (auto r = held.cordon(clientset, t.cordon, sourceNode); !r) {
    logJoin("Failed to cordon node", sourceNode, r.error());
    return MoveResult::NotMoved;
  }
  logJoin("Succesfully cordoned node", sourceNode);
  metrics::CordonHeld gauge;  // until the move returns, its cordon lifted or left to who took it
  const std::string ownerUID = pod.Owners.empty() ? "" : pod.Owners.front().UID;
  if (watch.moveBegan) watch.moveBegan({record.CordonedAt, pod.Namespace, pod.Name, sourceNode, targetNode, pod.UID, ownerUID});

  // Undone, not done: only a failure is logged (nobody else hears of this uncordon).
  auto undoCordon = [&] { (void)held.lift(clientset, t.cordon, CordonCustody::Lift::Undo, sourceNode); };
  if (!held.keeps(sourceNode)) {
    // Stopping, or the lease ran out, while the cordon was placed: no delete. Whoever took the
    // cordon may have read the node before it was cordoned, so lift it here as well.
    undoCordon();
    return MoveResult::NotAllowed;
  }
  MoveGuard guard(clientset, held, placement, pod, t.cordon, watch, record);  // lifted on every return
  // MOVE_WAIT=bound: the owner's pods before the delete, to tell the replacement by.
  auto bound = t.wait == MoveWait::Bound && t.podsView ? beginBoundWait(*t.podsView, ownerUID) : std::nullopt;
  std::optional<int64_t> grace = guards.Grace == GracePeriod::Pod ? std::nullopt : std::optional<int64_t>(0);
  if (guards.Method == MoveMethod::Evict) {
    if (auto r = evictPod(clientset, pod.Namespace, pod.Name, grace, pod.UID); !r) {
      bool refused = isBudgetRefusal(r.error());
      if (refused) {
        logf("Skipping pod {}/{} (disruption budget): {}", pod.Namespace, pod.Name, r.error().Message);
      } else {
        logJoin("Failed to evict pod", pod.Name, r.error());
      }
      undoCordon();
      return refused ? MoveResult::BudgetRefused : MoveResult::NotMoved;
    }
    logJoin("Evicted pod", pod.Name);
  } else {
    auto r = grace ? deletePod(clientset, pod.Namespace, pod.Name, pod.UID)
                   : deletePodWithGrace(clientset, pod.Namespace, pod.Name, grace, pod.UID);
    if (!r) {
      logJoin("Failed to delete pod", pod.Name, r.error());
      undoCordon();
      return MoveResult::NotMoved;
    }
    logJoin("Deleted pod", pod.Name);
  }

  record.DeletedAt = std::chrono::steady_clock::now();
  record.DeletedWall = std::chrono::system_clock::now();
  record.OwnerUID = ownerUID;
  record.UID = pod.UID;
  // The wait may end on a pod that ran before the delete; the real replacement is found later,
  // by the report hub.
  const MoveTimings waitTimings = guard.awaitBound(sourceNode, t);  // what the guard's wait left of it
  auto replacement = bound ? waitForBound(*t.podsView, std::move(*bound), held, pod, sourceNode, ownerUID, waitTimings)
                           : waitForReplacement(clientset, held, pod, sourceNode, ownerUID, waitTimings);
  if (replacement) {
    record.Outcome = WaitOutcome::Replaced;
    record.WaitPod = replacement->Name;
    record.WaitNode = replacement->NodeName;
  }

  // A cordon taken from the move is lifted by whoever took it (a stopping process, a lost lease).
  if (auto lifted = held.lift(clientset, t.cordon, CordonCustody::Lift::Done, sourceNode)) {
    record.Uncordoned = lifted->done;
    record.UncordonError = lifted->error;
  }
  record.CordonedFor = std::chrono::steady_clock::now() - cordonBegan;

  logLine("About to emit PodMoveEvent");
  record.Event = PodMoveEvent{.Time = localNow(),
                              .Namespace = pod.Namespace,
                              .Pod = pod.Name,
                              .FromNode = sourceNode,
                              .ToNode = targetNode,
                              .Reason = "node-utilization-imbalance"};
  bus.Emit(record.Event);
  return MoveResult::Moved;
}

}  // namespace evenkeel
