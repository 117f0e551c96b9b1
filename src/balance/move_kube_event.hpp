// The Kubernetes Event that records a move once it is judged (see report_hub.hpp): about the pod,
// related to the source node, with the way the move went in its type and reason and, in its note,
// where from, where to, where the replacement really runs, the CPU figures and the verdict.
// Recording is best effort: a failure is logged and the move stands as it is.
#pragma once

#include <chrono>
#include <cstdint>

#include "balance/pass_report.hpp"
#include "cluster/kube_events.hpp"

namespace evenkeel {

// What the note quotes of the settings.
struct MoveCause {
  int64_t CPUOverloadThreshold = 0;
  std::chrono::nanoseconds RespawnTimeout{0};
};

// Normal "Moved"; Warning "MoveMadeWorse" for a move judged madeWorse, "ReplacementTimedOut"
// when no replacement was seen, "UncordonFailed" when the node stays cordoned (each one before
// the ones named before it).
KubeEvent moveKubeEvent(const MoveRecord& move, const MoveCause& cause, std::chrono::system_clock::time_point now);

// Records the Event; on failure logs "Failed to record event for pod" with the pod and the error.
void recordMoveEvent(const Clientset& clientset, const MoveRecord& move, const MoveCause& cause);

}  // namespace evenkeel
