#include "balance/move_kube_event.hpp"

#include <fmt/format.h>

#include "log.hpp"
#include "metrics/service_metrics.hpp"

namespace evenkeel {

KubeEvent moveKubeEvent(const MoveRecord& move, const MoveCause& cause, std::chrono::system_clock::time_point now) {
  const PodMoveEvent& m = move.Event;
  KubeEvent e{.Type = "Normal",
              .Reason = "Moved",
              .Action = "Move",
              .Regarding = {.Kind = "Pod", .APIVersion = "v1", .Namespace = m.Namespace, .Name = m.Pod},
              .Related = ObjectReference{.Kind = "Node", .APIVersion = "v1", .Name = m.FromNode},
              .Time = now};
  e.Note = fmt::format("Moved off {} (CPU {}%, over the {}% threshold) towards {}", m.FromNode, cause.SourceCPUPercent,
                       cause.CPUOverloadThreshold, m.ToNode);
  if (move.Outcome == WaitOutcome::Replaced) {
    e.Note += fmt::format("; replacement {} runs on {}", move.ReplacementPod, move.ReplacementNode);
  } else {
    e.Type = "Warning";
    e.Reason = "ReplacementTimedOut";
    e.Note += fmt::format("; no replacement was running within {}", formatDuration(cause.RespawnTimeout));
  }
  if (!move.Uncordoned) {
    e.Type = "Warning";
    e.Reason = "UncordonFailed";
    e.Note += fmt::format("; {} stays cordoned: {}", m.FromNode, move.UncordonError);
  }
  return e;
}

void recordMoveEvent(const Clientset& clientset, const MoveRecord& move, const MoveCause& cause) {
  static const EventReporter reporter = defaultEventReporter();
  auto r = createKubeEvent(clientset, moveKubeEvent(move, cause, std::chrono::system_clock::now()), reporter);
  if (!r) {
    metrics::recordEventFailure();
    logJoin("Failed to record event for pod", move.Event.Namespace + "/" + move.Event.Pod, r.error());
  }
}

}  // namespace evenkeel
