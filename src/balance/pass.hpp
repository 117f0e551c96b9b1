// One balancing pass: snapshot, classification, the walk of the overloaded nodes' pods and at
// most one move. Every failure is logged where it arises; nothing reaches the caller.
#pragma once

#include "balance/move.hpp"
#include "cluster/api.hpp"
#include "events/event_bus.hpp"

namespace evenkeel {

// Thresholds and the respawn timeout come from the settings in force.
void balanceNodes(const Clientset& clientset, const MetricsClient& metricsClient, EventBus& bus);
// The same with other timings (tests and the demo shorten the waits).
void balanceNodes(const Clientset& clientset, const MetricsClient& metricsClient, EventBus& bus,
                  const MoveTimings& timings);

}  // namespace evenkeel
