// One balancing run (a scenario under one set of settings) and what it is judged by: the moves
// and restarts, when the cluster became even, where each replacement landed, and the moves that
// did harm (a larger spread, an owner moved twice within 10 minutes, nodes flipping, moves for a
// load over the threshold for one pass only). Simulated time advances 30 s a pass.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "balancing/scenarios.hpp"
#include "balance/pass_settings.hpp"
#include "settings/guard_rails.hpp"
#include "settings/pod_choice.hpp"

namespace balancebench {

inline constexpr int64_t overloadAt = 80, underloadAt = 50;  // the settings' defaults
inline constexpr double pauseMinutes = 0.5;                   // POD_EVICTION_INTERVAL's default, 30 s

struct RunSettings {
  std::string label;  // as the table shows it
  evenkeel::PodChoice choice = evenkeel::PodChoice::First;
  evenkeel::GuardRails guards;
  simcluster::Placement placement = simcluster::Placement::DefaultScheduler;
  // Runs only on the scenarios whose name contains this (empty: every scenario).
  std::string scenarios;
  // Changes to the pass's settings beyond the guard rails and the pod choice (none: as built).
  std::function<void(evenkeel::PassSettings&)> tweak;
};

// Where the replacement of a moved pod was bound, judged by the loads before and after the move.
struct Landings {
  int onTarget = 0;        // the node the pass named
  int elsewhereUnder = 0;  // another node, not overloaded before or after
  int onOverloaded = 0;    // a node overloaded before the move (the source included)
  int madeOverloaded = 0;  // a node that the replacement pushed over the threshold
  int notPlaced = 0;       // none bound by the next pass
};

// The plan /api/plan would have shown from the first pass's snapshot, to set beside the run.
struct FirstPlan {
  int moves = 0;
  int passes = 0;
  double spreadEnd = 0;
  std::string end;                    // as the plan names it: even, no-underloaded, no-move, move-limit
  std::vector<std::string> landings;  // each move's predicted landing node ("" for none)
};

struct Scorecard {
  std::string scenario, settings;
  int moves = 0;      // completed moves
  int restarted = 0;  // pods deleted or evicted
  int passes = 0;
  bool fixedRun = false;       // the load moves by itself: a fixed number of passes
  bool even = false;           // until even: became even; fixed: even at the end
  int stillOver = 0;           // overloaded nodes at the end
  int passesWithOverload = 0;  // of the passes, those that began with a node overloaded
  Landings landed;
  int spreadGrew = 0;       // moves after which the CPU% spread was larger
  int ownerTwice = 0;       // moves of an owner moved before within 10 simulated minutes
  int flippingNodes = 0;    // nodes that crossed the threshold (either way) more than twice
  int onePassTriggers = 0;  // moves off a node over the threshold for that pass only
  // With the moved pod's use counted back in: moves off a node over for one or two passes in all.
  int shortTriggers = 0;
  // Most passes a node was over (with some node under) until the first move off it, that move's pass included.
  int slowestAction = 0;
  int movedBack = 0;         // replacements bound on a node a pod of the same owner was moved off within 1 h
  int flippingClasses = 0;   // nodes the pass itself classified overloaded, then not (or back), more than twice
  std::optional<int> bound;  // the lower bound on moves (static scenarios)
  double spreadStart = 0, spreadEnd = 0;
  int64_t maxStart = 0, maxEnd = 0;
  std::vector<std::pair<double, double>> spread;  // (simulated minutes, CPU% spread) before each pass and at the end
  double wallSeconds = 0;
  std::optional<FirstPlan> plan;      // none when the first pass saw no nodes
  std::vector<std::string> landedOn;  // each completed move's replacement node ("" when not placed)
  bool defaultScheduler = true;       // the plan's model is the run's scheduler
  int apiWrites = 0;   // requests that write (events excluded): cordons, deletes, taints
  int taintWrites = 0;  // of them, patches of nodes (SOFT_TAINT, PLACEMENT)
  int mostCordoned = 0;             // nodes cordoned at once, at the most (sampled every ms of a pass)
  std::vector<double> cordonedMs;   // each move's cordon, in wall milliseconds
};

Scorecard runScenario(const Scenario& scenario, const RunSettings& settings, int passLimit, const std::filesystem::path& dir);

}  // namespace balancebench
