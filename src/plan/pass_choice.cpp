#include "plan/pass_choice.hpp"

#include <fmt/format.h>

#include "balance/candidate_order.hpp"
#include "balance/eligibility.hpp"
#include "balance/guard_rules.hpp"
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
  for (const NodeLoad* source : order->sources(nodes, classes)) {
    if (!restedSource(g, st.recent, source->Name, true, st.steadyNow)) continue;
    const uint32_t from = st.nodeIndex.at(source->Name);
    std::vector<uint32_t> indices;
    const std::vector<Pod> pods = st.podsOf(from, indices);
    order->begin(*source, pods);
    while (auto candidate = order->next()) {
      const uint32_t pod = indices[static_cast<size_t>(candidate->pod - pods.data())];
      std::string target = candidate->target ? *candidate->target
                           : g.TargetFit     ? fittingTarget(st, st.input.Pods[pod], targets, nodes)
                                             : pickTargetNode(targets, nodes);
      if (target.empty()) continue;
      // One move ends a pass. A planner of several moves per pass (MAX_MOVES_PER_PASS) takes
      // over from here: it is handed the candidates in this order and the same node table.
      out.Moves.push_back({pod, from, std::move(target)});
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
