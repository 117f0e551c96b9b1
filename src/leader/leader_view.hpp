// What a replica tells about leadership: the /api/leader document and the short text its status
// shows ("leading", "standby, leader is X"). Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>

namespace evenkeel {

struct LeaderView {
  bool leading = false;
  std::string identity;
  std::string leader;  // the holder last seen; empty when none
};

// "leading", "standby, leader is X", or "standby, no leader" while the Lease has no holder.
std::string leadershipText(const LeaderView& v);
// {"leaderElection":...,"leading":...,"identity":...,"leader":...,"status":...}; nothing stands
// for leader election off, where the one replica always balances.
std::string leaderJson(const std::optional<LeaderView>& v);

}  // namespace evenkeel
