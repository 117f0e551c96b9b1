// The Kubernetes Event that records a move: about the pod, related to the source node, with the
// way the move went in its type and reason and, in its note, where from, where to and why.
// Recording is best effort: a failure is logged and the move stands as it is.
#pragma once

#include <chrono>
#include <cstdint>

#include "balance/pass_report.hpp"
#include "cluster/kube_events.hpp"

namespace evenkeel {

// Why the pod moved, and how long its replacement was waited for.
struct MoveCause {
  int64_t SourceCPUPercent = 0;
  int64_t CPUOverloadThreshold = 0;
  std::chrono::nanoseconds RespawnTimeout{0};
};

// Normal "Moved"; Warning "ReplacementTimedOut" when no replacement came, "UncordonFailed" when
// the node stays cordoned (that one first).
KubeEvent moveKubeEvent(const MoveRecord& move, const MoveCause& cause, std::chrono::system_clock::time_point now);

// Records the Event; on failure logs "Failed to record event for pod" with the pod and the error.
void recordMoveEvent(const Clientset& clientset, const MoveRecord& move, const MoveCause& cause);

}  // namespace evenkeel
