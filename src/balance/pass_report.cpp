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

std::vector<std::pair<std::string_view, int64_t>> skipCountsByRule(const SkipCounts& s) {
  return {{"systemNamespace", s.SystemNamespace}, {"daemonSet", s.DaemonSet},   {"notRunning", s.NotRunning},
          {"hostPath", s.HostPath},               {"noTarget", s.NoTarget},     {"moveFailed", s.MoveFailed},
          {"nodesUnlisted", s.NodesUnlisted},     {"noOwner", s.NoOwner},       {"tooYoung", s.TooYoung},
          {"ownerCooldown", s.OwnerCooldown},     {"terminating", s.Terminating}, {"nodeCooldown", s.NodeCooldown},
          {"noFit", s.NoFit},                     {"disruptionBudget", s.DisruptionBudget}};
}

std::vector<NodeLoad> nodeLoads(const CpuAndMemoryByNode& nodeUsage, const CpuAndMemoryByNode& nodeCapacity,
                                const std::unordered_set<std::string>& cordoned, const Classification& classes) {
  std::vector<NodeLoad> out;
  out.reserve(std::max(nodeUsage.size(), nodeCapacity.size()));
  for (const auto& [name, usage] : nodeUsage) {
    NodeLoad n{.Name = name, .Usage = usage, .HasMetrics = true};
    if (auto c = nodeCapacity.find(name); c != nodeCapacity.end()) {
      n.Capacity = c->second;
      n.HasCapacity = true;
    }
    out.push_back(std::move(n));
  }
  for (const auto& [name, capacity] : nodeCapacity) {
    if (!nodeUsage.contains(name)) out.push_back(NodeLoad{.Name = name, .Capacity = capacity, .HasCapacity = true});
  }
  std::sort(out.begin(), out.end(), [](const NodeLoad& a, const NodeLoad& b) { return a.Name < b.Name; });
  std::unordered_set<std::string_view> over(classes.overloaded.begin(), classes.overloaded.end());
  std::unordered_set<std::string_view> under(classes.underloaded.begin(), classes.underloaded.end());
  for (auto& n : out) {
    n.CPUPercent = percentOf(n.Usage.cpu, n.Capacity.cpu);
    n.MemPercent = percentOf(n.Usage.mem, n.Capacity.mem);
    n.Class = over.contains(n.Name) ? NodeClass::Over : under.contains(n.Name) ? NodeClass::Under : NodeClass::Neither;
    n.Cordoned = cordoned.contains(n.Name);
  }
  return out;
}

size_t countClass(const std::vector<NodeLoad>& nodes, NodeClass c) {
  return static_cast<size_t>(std::count_if(nodes.begin(), nodes.end(), [c](const NodeLoad& n) { return n.Class == c; }));
}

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
