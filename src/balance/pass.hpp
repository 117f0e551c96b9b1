// One balancing pass: snapshot, classification, the walk of the overloaded nodes' pods and at
// most one move. Every failure is logged where it arises; nothing reaches the caller but the
// report of what the pass saw and decided. Runs on one thread at a time; `held` may be stopped
// from another. `recent` carries the moves the MOVE_COOLDOWN guard rail remembers from pass to pass.
#pragma once

#include "balance/cooldown.hpp"
#include "balance/custody.hpp"
#include "balance/pass_report.hpp"
#include "balance/pass_settings.hpp"
#include "cluster/api.hpp"
#include "events/event_bus.hpp"

namespace evenkeel {

PassReport balanceNodes(const Clientset& clientset, const MetricsClient& metricsClient, EventBus& bus,
                        const PassSettings& settings, CordonCustody& held, RecentMoves& recent,
                        const PassWatch& watch = {});

}  // namespace evenkeel
