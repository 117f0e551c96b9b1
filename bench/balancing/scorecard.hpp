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
  std::optional<int> bound;  // the lower bound on moves (static scenarios)
  double spreadStart = 0, spreadEnd = 0;
  int64_t maxStart = 0, maxEnd = 0;
  std::vector<std::pair<double, double>> spread;  // (simulated minutes, CPU% spread) before each pass and at the end
  double wallSeconds = 0;
  int mostCordoned = 0;             // nodes cordoned at once, at the most (sampled every ms of a pass)
  std::vector<double> cordonedMs;   // each move's cordon, in wall milliseconds
};

Scorecard runScenario(const Scenario& scenario, const RunSettings& settings, int passLimit, const std::filesystem::path& dir);

}  // namespace balancebench
