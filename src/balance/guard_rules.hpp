// The guard rails' own reasons to pass over a pod or a node, checked after the pass's rules.
// Each rule applies only while its option is on, and a skip logs one line naming its rule.
// Pure apart from the log; used by the balancing thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "balance/cooldown.hpp"
#include "balance/pass_report.hpp"
#include "cluster/api.hpp"
#include "settings/guard_rails.hpp"

namespace evenkeel {

enum class SkipRule {
  NoOwner,        // SKIP_UNOWNED_PODS: nothing would replace it
  TooYoung,       // MIN_POD_AGE
  OwnerCooldown,  // OWNER_COOLDOWN (MOVE_COOLDOWN unless set): a pod of the same owner moved lately
  Terminating,    // GRACE_PERIOD=pod: already on its way out
  NodeCooldown,   // MOVE_COOLDOWN: the node was a move's source or target lately
  NoFit,          // TARGET_FIT: no target has room
  Budget,         // MOVE_METHOD=evict: a disruption budget refused the eviction
};

// Adds one to the rule's count in a pass report.
void countSkip(SkipCounts& counts, SkipRule rule);

// The first guard rule that passes over `pod`, with its line logged; nothing when none does.
// `steadyNow` is the time the cooldowns are judged at (a prediction's simulated one; {}: the clock's).
std::optional<SkipRule> guardSkip(const GuardRails& g, const RecentMoves& recent, const Pod& pod,
                                  std::chrono::system_clock::time_point now,
                                  std::chrono::steady_clock::time_point steadyNow = {});
// The same rule without its line, for a prediction that must not speak for the pass.
std::optional<SkipRule> guardRule(const GuardRails& g, const RecentMoves& recent, const Pod& pod,
                                  std::chrono::system_clock::time_point now,
                                  std::chrono::steady_clock::time_point steadyNow = {});

// The candidates that may be a target: with MOVE_COOLDOWN, those that were no move's source
// or target lately (each one left out is logged unless `quiet`).
std::vector<std::string> restedTargets(const GuardRails& g, const RecentMoves& recent,
                                       const std::vector<std::string>& candidates, bool quiet = false,
                                       std::chrono::steady_clock::time_point steadyNow = {});
// Whether `node` may be a move's source; logs when MOVE_COOLDOWN rules it out, unless `quiet`.
bool restedSource(const GuardRails& g, const RecentMoves& recent, const std::string& node, bool quiet = false,
                  std::chrono::steady_clock::time_point steadyNow = {});

}  // namespace evenkeel
