// Where replacements go, both opt-in and off by default. SOFT_TAINT (boolean): overloaded nodes
// carry the taint evenkeel.io/overloaded=true:PreferNoSchedule while they are overloaded, at most
// SOFT_TAINT_MAX_PERCENT (0-100, default 50) of the schedulable nodes, the hottest first.
// PLACEMENT ("none", "guard" or "guard-strict"): during a move, the nodes the pod's measured use
// would push over the CPU threshold carry that taint (NoSchedule with guard-strict), at most
// PLACEMENT_MAX_NODES (at least 1, default 100) of them; guard-strict lifts it after
// PLACEMENT_STRICT_TIMEOUT seconds (default 10) when the replacement is not bound by then.
// Read once at start, before any second thread, with the other settings' warnings.
#pragma once

#include <chrono>
#include <cstdint>

namespace evenkeel {

enum class PlacementMode { None, Guard, GuardStrict };

struct PlacementSettings {
  bool SoftTaint = false;
  int64_t SoftTaintMaxPercent = 50;
  PlacementMode Mode = PlacementMode::None;
  std::chrono::nanoseconds StrictTimeout = std::chrono::seconds(10);
  int64_t MaxNodes = 100;
};

// A malformed or out-of-range value warns "Invalid NAME: TEXT, using default D" and takes the default.
PlacementSettings readPlacement();
// A line in the start-up block's form for each of these that is on; nothing when both are off.
void logPlacement(const PlacementSettings& p);

}  // namespace evenkeel
