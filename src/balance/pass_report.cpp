/*
 * Turns a pass report's enums and counters into text keys and totals, without keeping state.
 * recordPassMetrics joins both skip lists and uses their keys as metric labels, so a changed key
 * starts a new series. The returned names are string literals, so they stay valid after the report
 * is gone.
 */
#include "balance/pass_report.hpp"

#include <algorithm>

namespace evenkeel {

std::string_view outcomeName(PassOutcome o) {
  switch (o) {
    case PassOutcome::NoMetrics: return "noMetrics";
    case PassOutcome::APIError: return "apiError";
    case PassOutcome::NoOverloaded: return "noOverloaded";
    case PassOutcome::NoUnderloaded: return "noUnderloaded";
    case PassOutcome::NoMovablePod: return "noMovablePod";
    case PassOutcome::Moved: return "moved";
    case PassOutcome::DryRun: return "dryRun";
  }
  return "unknown";
}

// Zero counts stay in the list, which lets recordPassMetrics open a series for a rule before it
// first skips a pod.
std::vector<std::pair<std::string_view, int64_t>> skipCountsByRule(const SkipCounts& s) {
  return {{"systemNamespace", s.SystemNamespace}, {"daemonSet", s.DaemonSet},   {"notRunning", s.NotRunning},
          {"hostPath", s.HostPath},               {"noTarget", s.NoTarget},     {"moveFailed", s.MoveFailed},
          {"nodesUnlisted", s.NodesUnlisted},     {"noOwner", s.NoOwner},       {"tooYoung", s.TooYoung},
          {"ownerCooldown", s.OwnerCooldown},     {"terminating", s.Terminating}, {"nodeCooldown", s.NodeCooldown},
          {"noFit", s.NoFit},                     {"disruptionBudget", s.DisruptionBudget}};
}

std::vector<std::pair<std::string_view, int64_t>> scopeSkipsByRule(const SkipCounts::Scoped& s) {
  std::vector<std::pair<std::string_view, int64_t>> counts;
  // Pointers avoid copying the optionals; the first entry names std::pair so that the braced ones
  // take its type.
  for (const auto& [key, count] : {std::pair{"moveAnnotation", &s.MoveAnnotation}, {"namespace", &s.Namespace},
                                   {"excludedNamespace", &s.ExcludedNamespace}, {"podSelector", &s.PodSelector},
                                   {"priority", &s.Priority}, {"localStorage", &s.LocalStorage},
                                   {"persistentVolumeClaim", &s.PersistentClaim}, {"nodeSelector", &s.NodeSelector}}) {
    // Tests presence, not value: a set rule with count 0 is listed as 0, an empty optional is left
    // out.
    if (*count) counts.emplace_back(key, **count);
  }
  return counts;
}

size_t countClass(const std::vector<NodeLoad>& nodes, NodeClass c) {
  return static_cast<size_t>(std::count_if(nodes.begin(), nodes.end(), [c](const NodeLoad& n) { return n.Class == c; }));
}

// Independent of the class: a cordoned overloaded node counts here and in countClass.
size_t countCordoned(const std::vector<NodeLoad>& nodes) {
  return static_cast<size_t>(std::count_if(nodes.begin(), nodes.end(), [](const NodeLoad& n) { return n.Cordoned; }));
}

std::string_view effectName(MoveEffect e) {
  switch (e) {
    case MoveEffect::Helped: return "helped";
    case MoveEffect::NoEffect: return "noEffect";
    case MoveEffect::MadeWorse: return "madeWorse";
    case MoveEffect::Unknown: break;
  }
  return "unknown";
}

}  // namespace evenkeel
