// What a replica tells about leadership: the /api/leader document and the short text its status
// shows ("leading", "standby, leader is X"). Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "leader/leader_view.hpp"

namespace evenkeel {

// "leading", "standby, leader is X", or "standby, no leader" while the Lease has no holder.
std::string leadershipText(const LeaderView& v);
// {"leaderElection":...,"leading":...,"identity":...,"leader":...,"status":...}; nothing stands
// for leader election off, where the one replica always balances.
std::string leaderJson(const std::optional<LeaderView>& v);

}  // namespace evenkeel
