// Moving one pod off an overloaded node: cordon the source, delete the pod with no grace, wait
// for a running pod of the same owner on another node (or the deadline), uncordon, record it.
// The guard rails may have it evicted instead of deleted, or leave the grace period to the pod.
#pragma once

#include <string>

#include "balance/custody.hpp"
#include "balance/pass_report.hpp"
#include "balance/pass_settings.hpp"
#include "balance/placement_guard.hpp"
#include "cluster/api.hpp"
#include "events/event_bus.hpp"
#include "settings/guard_rails.hpp"

namespace evenkeel {

// NotAllowed: `held` allowed no write (stopping, or no lease): the pass ends.
// BudgetRefused: an eviction a disruption budget refused; otherwise as NotMoved.
enum class MoveResult { NotMoved, Moved, NotAllowed, BudgetRefused };

// The cordon is noted in `held` for as long as it lasts; a cordon taken from the move (by stop or
// revoke) is left to whoever took it. A completed move also fills `record` with what really
// happened; `watch` hears of its start. With a `placement` plan the move guards its nodes
// (move_guard.hpp) from after the cordon until the replacement is bound.
MoveResult movePod(const Clientset& clientset, EventBus& bus, CordonCustody& held, const Pod& pod,
                   const std::string& sourceNode, const std::string& targetNode, const MoveTimings& t,
                   MoveRecord& record, const PassWatch& watch = {}, const GuardRails& guards = {},
                   const GuardPlan* placement = nullptr);

}  // namespace evenkeel
