// What a pass is handed instead of reading process-wide state: the CPU thresholds of the
// classification, the timings of a move, the guard rails and the rule that picks the pod. Plain
// values, built once by the service.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "settings/guard_rails.hpp"
#include "settings/placement.hpp"
#include "settings/moves.hpp"
#include "settings/pod_choice.hpp"
#include "settings/smoothing.hpp"
#include "settings/scope.hpp"

namespace evenkeel {

class PodsView;

struct CordonTimings {
  std::chrono::milliseconds retryPause{500};
  int attempts = 5;
  // The cordon mark's value naming this service, put on each cordon it places; empty: no mark.
  std::string marker;
};

struct MoveTimings {
  std::chrono::nanoseconds pollInterval = std::chrono::seconds(2);  // between listings that look for the replacement
  std::chrono::nanoseconds respawnTimeout = std::chrono::seconds(60);
  CordonTimings cordon;
  // Several moves wait at once: each waiting line names its pod.
  bool podInWaitLine = false;
  // MOVE_WAIT=bound: the wait watches `podsView` (the service's, which outlives every pass) for
  // a new pod of the owner bound off the source, instead of listing.
  MoveWait wait = MoveWait::Running;
  const PodsView* podsView = nullptr;
};

// The defaults are those of the settings.
struct PassSettings {
  int64_t cpuOverloadThreshold = 80;
  int64_t cpuUnderloadThreshold = 50;
  // Shown beside the figures only; memory takes no part in the classification.
  int64_t memoryOverloadThreshold = 80;
  int64_t memoryUnderloadThreshold = 50;
  MoveTimings move;
  GuardRails guards;
  PodChoice podChoice = PodChoice::First;
  Smoothing smoothing;  // takes effect through the LoadMemory a pass is handed
  Scope scope;  // which pods may move and which nodes are balanced; all off by default
  PlacementSettings placement;  // SOFT_TAINT and PLACEMENT
  MoveLimits moves;
};

}  // namespace evenkeel
