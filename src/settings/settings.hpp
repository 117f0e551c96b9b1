// The seven settings, read once from the environment at process start. Thresholds are whole
// percent; durations are whole seconds held with nanosecond resolution. loadSettings runs on the
// only thread there is; its record is read-only afterwards and reaches the pass as an argument.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "settings/guard_rails.hpp"
#include "settings/placement.hpp"
#include "settings/moves.hpp"
#include "settings/pod_choice.hpp"
#include "settings/smoothing.hpp"
#include "settings/node_view.hpp"
#include "settings/scope.hpp"

namespace evenkeel {

using Duration = std::chrono::nanoseconds;

struct Settings {
  int64_t CPUOverloadThreshold = 80;
  int64_t MemoryOverloadThreshold = 80;
  int64_t CPUUnderloadThreshold = 50;
  int64_t MemoryUnderloadThreshold = 50;
  Duration PodEvictionInterval = std::chrono::seconds(30);
  Duration PodAnimationDuration = std::chrono::seconds(2);
  Duration PodRespawnTimeout = std::chrono::seconds(60);
  // Off unless LEADER_ELECTION says true: read after the seven, not part of the block.
  bool LeaderElection = false;
  GuardRails Guards;  // the opt-in guard rails of a move, all off by default
  evenkeel::PodChoice PodChoice = evenkeel::PodChoice::First;  // POD_CHOICE: which movable pod a pass moves
  evenkeel::Smoothing Smoothing;  // USAGE_SMOOTHING, OVERLOAD_PASSES, NORMAL_PASSES: all off by default
  evenkeel::Scope Scope;  // which pods may move and which nodes are balanced, all off by default
  PlacementSettings Placement;  // SOFT_TAINT and PLACEMENT: where replacements go, off by default
  MoveLimits Moves;  // MAX_MOVES_PER_PASS and its limits, MOVE_WAIT
  evenkeel::NodeView NodeView = evenkeel::NodeView::List;  // NODE_VIEW: nodes listed each pass, or watched
};

// The variable's text, or nullptr when it is unset or empty (both mean: take the default).
const char* envText(const char* name);
// The variable's value; the default when unset or empty, or (after a warning) when malformed.
int64_t getEnvInt64(const char* name, int64_t defaultVal);
// The same for a count of whole seconds; a count whose nanoseconds overflow is malformed.
Duration getEnvSecondsDuration(const char* name, int64_t defaultSec);

// A boolean as Go's strconv.ParseBool reads it (1 t T TRUE true True, 0 f F FALSE false False);
// the default when unset or empty, or (after a warning) when malformed.
bool getEnvBool(const char* name, bool defaultVal);

// Reads all seven settings in order, the guard rails, the pod choice and the scope rules, logs the
// start-up block, then one line for each guard rail that is on, one for a pod choice other than
// the default and one for each scope rule that is set,
// and returns them (LeaderElection too, read after the block so
// that the block stays as it is).
Settings loadSettings();

// Extra methods (for testing).

// Strict decimal signed 64-bit: optional '+' or '-', one or more digits, nothing else.
std::optional<int64_t> parseInt64(std::string_view text);

}  // namespace evenkeel
