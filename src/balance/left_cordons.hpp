// Cordons this service placed and could not lift, lifted later: at the start of every pass the
// nodes in the held cordon's ledger (one log line per try), and once at start-up the nodes that
// carry this service's cordon mark (t.marker), left by a run that was killed while it held them.
// A cordon without our mark is never touched. Pass thread only.
#pragma once

#include "balance/held_cordon.hpp"
#include "balance/pass_settings.hpp"
#include "cluster/api.hpp"

namespace evenkeel {

void retryLeftCordons(const Clientset& clientset, HeldCordon& held, const CordonTimings& t);
void liftOwnLeftoverCordons(const Clientset& clientset, HeldCordon& held, const CordonTimings& t);

}  // namespace evenkeel
