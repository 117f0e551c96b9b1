#include "balance/guard_rules.hpp"

#include "log.hpp"

namespace evenkeel {

void countSkip(SkipCounts& counts, SkipRule rule) {
  switch (rule) {
    case SkipRule::NoOwner: ++counts.NoOwner; return;
    case SkipRule::TooYoung: ++counts.TooYoung; return;
    case SkipRule::OwnerCooldown: ++counts.OwnerCooldown; return;
    case SkipRule::Terminating: ++counts.Terminating; return;
    case SkipRule::NodeCooldown: ++counts.NodeCooldown; return;
    case SkipRule::NoFit: ++counts.NoFit; return;
    case SkipRule::Budget: ++counts.DisruptionBudget; return;
  }
}

std::optional<SkipRule> guardSkip(const GuardRails& g, const RecentMoves& recent, const Pod& pod,
                                  std::chrono::system_clock::time_point now) {
  if (g.SkipUnownedPods && pod.Owners.empty()) {
    logf("Skipping pod {}/{} (no owner)", pod.Namespace, pod.Name);
    return SkipRule::NoOwner;
  }
  // A pod whose age is unknown counts as young: the rule is there to leave new pods alone.
  if (g.MinPodAge.count() > 0 && (!pod.Created || now - *pod.Created < g.MinPodAge)) {
    logf("Skipping pod {}/{} (younger than {})", pod.Namespace, pod.Name, formatDuration(g.MinPodAge));
    return SkipRule::TooYoung;
  }
  if (const auto rest = ownerCooldown(g);
      rest.count() > 0 && ownerMovedRecently(recent, pod, std::chrono::steady_clock::now() - rest)) {
    logf("Skipping pod {}/{} (owner moved within {})", pod.Namespace, pod.Name, formatDuration(rest));
    return SkipRule::OwnerCooldown;
  }
  if (g.Grace == GracePeriod::Pod && pod.Terminating) {
    logf("Skipping pod {}/{} (terminating)", pod.Namespace, pod.Name);
    return SkipRule::Terminating;
  }
  return std::nullopt;
}

std::vector<std::string> restedTargets(const GuardRails& g, const RecentMoves& recent,
                                       const std::vector<std::string>& candidates) {
  if (g.MoveCooldown.count() <= 0) return candidates;
  std::vector<std::string> rested;
  for (const auto& n : candidates) {
    if (nodeMovedRecently(recent, n, std::chrono::steady_clock::now() - g.MoveCooldown)) {
      logf("Not targeting node {} (moved within {})", n, formatDuration(g.MoveCooldown));
    } else {
      rested.push_back(n);
    }
  }
  return rested;
}

bool restedSource(const GuardRails& g, const RecentMoves& recent, const std::string& node) {
  if (g.MoveCooldown.count() <= 0 || !nodeMovedRecently(recent, node, std::chrono::steady_clock::now() - g.MoveCooldown))
    return true;
  logf("Skipping node {} (moved within {})", node, formatDuration(g.MoveCooldown));
  return false;
}

}  // namespace evenkeel
