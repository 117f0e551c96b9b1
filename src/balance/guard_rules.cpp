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

namespace {

std::chrono::steady_clock::time_point orClock(std::chrono::steady_clock::time_point t) {
  return t == std::chrono::steady_clock::time_point{} ? std::chrono::steady_clock::now() : t;
}

}  // namespace

std::optional<SkipRule> guardRule(const GuardRails& g, const RecentMoves& recent, const Pod& pod,
                                  std::chrono::system_clock::time_point now, std::chrono::steady_clock::time_point steadyNow) {
  if (g.SkipUnownedPods && pod.Owners.empty()) return SkipRule::NoOwner;
  // A pod whose age is unknown counts as young: the rule is there to leave new pods alone.
  if (g.MinPodAge.count() > 0 && (!pod.Created || now - *pod.Created < g.MinPodAge)) return SkipRule::TooYoung;
  if (const auto rest = ownerCooldown(g);
      rest.count() > 0 && ownerMovedRecently(recent, pod, orClock(steadyNow) - rest))
    return SkipRule::OwnerCooldown;
  if (g.Grace == GracePeriod::Pod && pod.Terminating) return SkipRule::Terminating;
  return std::nullopt;
}

std::optional<SkipRule> guardSkip(const GuardRails& g, const RecentMoves& recent, const Pod& pod,
                                  std::chrono::system_clock::time_point now, std::chrono::steady_clock::time_point steadyNow) {
  auto rule = guardRule(g, recent, pod, now, steadyNow);
  if (!rule) return rule;
  switch (*rule) {
    case SkipRule::NoOwner: logf("Skipping pod {}/{} (no owner)", pod.Namespace, pod.Name); break;
    case SkipRule::TooYoung:
      logf("Skipping pod {}/{} (younger than {})", pod.Namespace, pod.Name, formatDuration(g.MinPodAge));
      break;
    case SkipRule::OwnerCooldown:
      logf("Skipping pod {}/{} (owner moved within {})", pod.Namespace, pod.Name, formatDuration(ownerCooldown(g)));
      break;
    case SkipRule::Terminating: logf("Skipping pod {}/{} (terminating)", pod.Namespace, pod.Name); break;
    default: break;
  }
  return rule;
}

std::vector<std::string> restedTargets(const GuardRails& g, const RecentMoves& recent,
                                       const std::vector<std::string>& candidates, bool quiet,
                                       std::chrono::steady_clock::time_point steadyNow) {
  if (g.MoveCooldown.count() <= 0) return candidates;
  std::vector<std::string> rested;
  for (const auto& n : candidates) {
    if (nodeMovedRecently(recent, n, orClock(steadyNow) - g.MoveCooldown)) {
      if (!quiet) logf("Not targeting node {} (moved within {})", n, formatDuration(g.MoveCooldown));
    } else {
      rested.push_back(n);
    }
  }
  return rested;
}

bool restedSource(const GuardRails& g, const RecentMoves& recent, const std::string& node, bool quiet,
                  std::chrono::steady_clock::time_point steadyNow) {
  if (g.MoveCooldown.count() <= 0 || !nodeMovedRecently(recent, node, orClock(steadyNow) - g.MoveCooldown))
    return true;
  if (!quiet) logf("Skipping node {} (moved within {})", node, formatDuration(g.MoveCooldown));
  return false;
}

}  // namespace evenkeel
