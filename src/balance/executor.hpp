// Runs a pass's planned moves at once: each is a whole movePod (its own cordon, delete or
// eviction, wait, uncordon, PodMoveEvent), started MOVE_RATE a second on a thread of the crew;
// returns when every move has ended. A move that may not start (stopping, no lease) keeps the
// moves after it from starting. The only part of a pass with several moves that writes to the API.
// Called on the balancing thread; the watch's moveBegan and moveEnded are called one at a time.
#pragma once

#include <boost/asio/thread_pool.hpp>
#include <vector>

#include "balance/custody.hpp"
#include "balance/move.hpp"
#include "balance/pass_report.hpp"
#include "balance/pass_settings.hpp"
#include "balance/placement_guard.hpp"
#include "balance/planner.hpp"
#include "cluster/api.hpp"
#include "events/event_bus.hpp"

namespace evenkeel {

// Threads made at start-up for the moves of a pass: at least as many as MAX_MOVES_PER_PASS.
using MoveCrew = boost::asio::thread_pool;

struct MoveRun {
  MoveResult Result = MoveResult::NotAllowed;  // NotAllowed also for a move never started
  MoveRecord Record;                           // of a Moved
};

struct MoveRunner {
  const Clientset& clientset;
  EventBus& bus;
  CordonCustody& custody;
  const PassSettings& settings;
  const PassWatch& watch;
  MoveCrew* crew = nullptr;  // null: threads of its own for this call
  // PLACEMENT: each planned move's guard, in the order of the plan (null or empty: none).
  const std::vector<std::optional<GuardPlan>>* guards = nullptr;
};

// The runs, in the order of `plan`.
std::vector<MoveRun> runMoves(const MoveRunner& runner, const std::vector<PlannedMove>& plan);

}  // namespace evenkeel
