#include "plan/pass_choice.hpp"

#include <fmt/format.h>

#include <deque>
#include <functional>
#include <optional>

#include "balance/candidate_order.hpp"
#include "balance/eligibility.hpp"
#include "balance/guard_rules.hpp"
#include "balance/planner.hpp"
#include "balance/target_fit.hpp"

namespace evenkeel::plan {

namespace {

// TARGET_FIT's choice, with the room each node has in the simulated cluster.
std::string fittingTarget(const SimState& st, const PlanPod& pod, const std::vector<std::string>& targets,
                          const NodeTable& nodes) {
  const int64_t threshold = st.input.Settings.cpuOverloadThreshold;
  for (const std::string* name : rankedTargets(targets, nodes)) {
    uint32_t i = st.nodeIndex.at(*name);
    const PlanNode& n = st.input.Nodes[i];
    if (!st.schedulerOf[i] || n.AllocatableCPUMilli <= 0) continue;  // the pass knows no allocatable for it
    const auto& requested = st.scheduler[*st.schedulerOf[i]].Requested;
    TargetRoom room{.Allocatable = {n.AllocatableCPUMilli, n.AllocatableMemoryBytes},
                    .Requested = {requested.CPUMilli, requested.MemoryBytes},
                    .UsageCPUMilli = n.Usage.cpu,
                    .CapacityCPUMilli = n.Capacity.cpu};
    if (fitsOn(room, {pod.RequestCPUMilli, pod.RequestMemoryBytes}, st.cpuOf(pod), threshold)) return *name;
  }
  return "";
}

// POD_CHOICE=effective reads the pods' use from one pod-metrics list; only the sources' pods matter.
std::unordered_map<std::string, int64_t> sourcesPodCPU(const SimState& st, const Classification& classes) {
  std::unordered_map<std::string, int64_t> cpu;
  for (const auto& name : classes.overloaded) {
    for (uint32_t i : st.podsOn[st.nodeIndex.at(name)]) {
      const PlanPod& p = st.input.Pods[i];
      if (p.CPUMilli) cpu.emplace(fmt::format("{}/{}", st.input.namespaceOf(p), st.input.nameOf(p)), *p.CPUMilli);
    }
  }
  return cpu;
}

// MAX_MOVES_PER_PASS above 1: the pass's own planner over the simulated pods, with the cordon
// cap's room as a pass that holds no cordon has it.
PassChoice severalMoves(const SimState& st, CandidateOrder& order, const NodeTable& nodes, const Classification& classes,
                        const std::vector<std::string>& targets,
                        const std::function<std::string(uint32_t, const std::vector<std::string>&)>& targetFor,
                        PassChoice out) {
  const PassSettings& s = st.input.Settings;
  struct Listed {
    std::vector<Pod> pods;
    std::vector<uint32_t> indices;  // of each pod in the plan's input
    uint32_t from = 0;
  };
  std::deque<Listed> listed;  // a deque: the planner keeps pointers into each source's pods
  // The plan's index of a pod the planner was handed, and the node it was listed on.
  auto find = [&](const Pod* pod) -> std::optional<std::pair<uint32_t, uint32_t>> {
    const std::less<const Pod*> before;
    for (const auto& l : listed) {
      if (!before(pod, l.pods.data()) && before(pod, l.pods.data() + l.pods.size()))
        return std::pair{l.indices[static_cast<size_t>(pod - l.pods.data())], l.from};
    }
    return std::nullopt;
  };
  const auto podCPU = s.podChoice == PodChoice::Effective ? sourcesPodCPU(st, classes) : std::unordered_map<std::string, int64_t>{};
  PlanLookups lookups{
      .podsOf = [&](const NodeLoad& source) -> const std::vector<Pod>* {
        if (!restedSource(s.guards, st.recent, source.Name, true, st.steadyNow)) return nullptr;
        Listed& l = listed.emplace_back();
        l.from = st.nodeIndex.at(source.Name);
        l.pods = st.podsOf(l.from, l.indices);
        return &l.pods;
      },
      .targetAmong =
          [&](const Pod& pod, const std::vector<std::string>& among) {
            auto at = find(&pod);
            return at ? targetFor(at->first, among) : std::string();
          },
      .podCPU = podCPU.empty() ? nullptr : &podCPU};
  const size_t room = cordonRoom(nodes, s.moves.MaxCordonedPercent, 0);
  for (const evenkeel::PlannedMove& m : planMoves(order, nodes, classes, targets, s.moves, room, lookups)) {
    if (auto at = find(m.pod)) out.Moves.push_back({at->first, at->second, m.target});
  }
  return out;
}

}  // namespace

PassChoice choosePass(const SimState& st) {
  const PassSettings& s = st.input.Settings;
  const GuardRails& g = s.guards;
  NodeTable nodes = st.table();
  Classification classes = nodes.classify(s.cpuOverloadThreshold, s.cpuUnderloadThreshold);
  PassChoice out{.Overloaded = classes.overloaded, .AnyUnderloaded = !classes.underloaded.empty()};
  if (classes.overloaded.empty() || classes.underloaded.empty()) return out;
  const auto targets = restedTargets(g, st.recent, classes.underloaded, true, st.steadyNow);
  if (targets.empty()) return out;
  SkipCounts skipped;
  PodRules rules{.guards = g, .recent = st.recent, .skipped = skipped, .scope = s.scope, .quiet = true, .now = st.now, .steadyNow = st.steadyNow};
  std::unique_ptr<CandidateOrder> order =
      s.podChoice == PodChoice::Effective
          ? byEffect(rules, sourcesPodCPU(st, classes), nodes.find(pickTargetNode(targets, nodes)), s.cpuOverloadThreshold)
          : firstListed(rules);
  auto targetFor = [&](uint32_t pod, const std::vector<std::string>& among) {
    return g.TargetFit ? fittingTarget(st, st.input.Pods[pod], among, nodes) : pickTargetNode(among, nodes);
  };
  if (s.moves.several()) return severalMoves(st, *order, nodes, classes, targets, targetFor, std::move(out));
  for (const NodeLoad* source : order->sources(nodes, classes)) {
    if (!restedSource(g, st.recent, source->Name, true, st.steadyNow)) continue;
    const uint32_t from = st.nodeIndex.at(source->Name);
    std::vector<uint32_t> indices;
    const std::vector<Pod> pods = st.podsOf(from, indices);
    order->begin(*source, pods);
    while (auto candidate = order->next()) {
      const uint32_t pod = indices[static_cast<size_t>(candidate->pod - pods.data())];
      std::string target = candidate->target ? *candidate->target : targetFor(pod, targets);
      if (target.empty()) continue;
      out.Moves.push_back({pod, from, std::move(target)});  // one move ends a pass
      return out;
    }
  }
  return out;
}

bool hasEligiblePod(const SimState& st, uint32_t node) {
  SkipCounts skipped;
  PodRules rules{.guards = st.input.Settings.guards,
                 .recent = st.recent,
                 .skipped = skipped,
                 .scope = st.input.Settings.scope,
                 .quiet = true, .now = st.now, .steadyNow = st.steadyNow};
  auto order = firstListed(rules);
  std::vector<uint32_t> indices;
  const std::vector<Pod> pods = st.podsOf(node, indices);
  NodeLoad row{.Name = st.input.Nodes[node].Name};
  order->begin(row, pods);
  return order->next().has_value();
}

}  // namespace evenkeel::plan
