#include <algorithm>
#include <cmath>

#include "balance/cooldown.hpp"
#include "balance/placement_guard.hpp"
#include "balance/soft_taint.hpp"
#include "cluster/node_taints.hpp"
#include "plan/pass_choice.hpp"
#include "plan/plan.hpp"

namespace evenkeel::plan {

namespace {

int64_t cpuPercentOf(const PlanNode& n) { return percentOf(n.Usage.cpu, n.Capacity.cpu); }

// Passes without a move end the plan, unless a guard rail may let one through later: a
// cooldown or a pod age runs out after its own count of pauses.
int idleLimit(const PlanInput& in) {
  const auto rest = std::max(moveMemory(in.Settings.guards), in.Settings.guards.MinPodAge);
  if (rest.count() <= 0 || in.Pause.count() <= 0) return 0;
  return static_cast<int>(std::min<int64_t>(rest / in.Pause + 1, 1000));
}

void noteStays(const SimState& st, const PassChoice& last, Plan& plan) {
  for (const auto& name : last.Overloaded) {
    uint32_t i = st.nodeIndex.at(name);
    StayReason why = plan.End == PlanEnd::MoveLimit ? StayReason::MoveLimit
                     : hasEligiblePod(st, i)         ? StayReason::NoRoom
                                                     : StayReason::NoEligiblePod;
    plan.Stay.push_back({name, cpuPercentOf(st.input.Nodes[i]), why});
  }
  std::ranges::sort(plan.Stay, {}, &StillOverloaded::Node);
}

// PLACEMENT and SOFT_TAINT as the pass applies them: the soft taint on the overloaded nodes for
// the pass, and each move's guard worked out from the loads before the pass's moves, none on a
// node another move of the pass aims at. The pods' tolerations are not known: none tolerates it.
struct PassPlacement {
  std::string effect;
  std::vector<std::vector<uint32_t>> nodes;  // per move, the guarded nodes (empty: no guard)
};

PassPlacement placementOf(SimState& st, const PassChoice& choice) {
  const PassSettings& s = st.input.Settings;
  PassPlacement out;
  if (!s.placement.SoftTaint && s.placement.Mode == PlacementMode::None) return out;
  const NodeTable before = st.table();
  if (s.placement.SoftTaint) {
    std::vector<uint32_t> soft;
    for (const auto& name : softTaintNodes(before, choice.Overloaded, s.placement.SoftTaintMaxPercent))
      soft.push_back(st.nodeIndex.at(name));
    st.softTaint(soft);
  }
  if (s.placement.Mode == PlacementMode::None) return out;
  out.effect = s.placement.Mode == PlacementMode::GuardStrict ? noSchedule : preferNoSchedule;
  for (const ChosenMove& m : choice.Moves) {
    const std::string& source = st.input.Nodes[m.From].Name;
    GuardedSet set = guardedNodes(before.rows(), st.cpuOf(st.input.Pods[m.Pod]), s.cpuOverloadThreshold, source, m.Target,
                                  static_cast<size_t>(std::max<int64_t>(s.placement.MaxNodes, 1)));
    std::vector<uint32_t> nodes;
    for (const auto& n : set.Nodes) {
      const bool aimedAt = std::any_of(choice.Moves.begin(), choice.Moves.end(), [&](const ChosenMove& o) { return o.Target == n; });
      if (!aimedAt) nodes.push_back(st.nodeIndex.at(n));
    }
    out.nodes.push_back(std::move(nodes));
  }
  return out;
}

}  // namespace

void PlanInput::addPod(std::string_view ns, std::string_view name, PlanPod pod) {
  pod.NameAt = static_cast<uint32_t>(PodNames.size());
  pod.NamespaceSize = static_cast<uint16_t>(std::min<size_t>(ns.size(), UINT16_MAX));
  pod.NameSize = static_cast<uint16_t>(std::min<size_t>(name.size(), UINT16_MAX));
  PodNames.append(ns.substr(0, pod.NamespaceSize));
  PodNames.append(name.substr(0, pod.NameSize));
  Pods.push_back(pod);
}

double cpuSpread(const std::vector<PlanNode>& nodes) {
  double sum = 0, squares = 0, n = 0;
  for (const auto& node : nodes) {
    if (!node.HasMetrics || node.Capacity.cpu <= 0) continue;
    auto pct = static_cast<double>(cpuPercentOf(node));
    sum += pct;
    squares += pct * pct;
    ++n;
  }
  if (n == 0) return 0;
  return std::sqrt(std::max(0.0, squares / n - (sum / n) * (sum / n)));
}

Plan simulate(PlanInput input) {
  SimState st(std::move(input));
  const PlanInput& in = st.input;
  Plan plan{.FromPass = in.FromPass, .SpreadBefore = cpuSpread(in.Nodes)};
  const auto cooldown = moveMemory(in.Settings.guards);  // MOVE_COOLDOWN or OWNER_COOLDOWN, the longer
  const int idleAllowed = idleLimit(in);
  int idle = 0;
  PassChoice choice;
  for (int pass = 1;; ++pass) {
    st.wait(in.Pause);  // the first planned pass comes one pause after the snapshot's
    if (cooldown.count() > 0) forgetOlderThan(st.recent, cooldown, st.steadyNow);
    choice = choosePass(st);
    if (choice.Overloaded.empty()) {
      plan.End = PlanEnd::Even;
      break;
    }
    if (!choice.AnyUnderloaded) {
      plan.End = PlanEnd::NoUnderloaded;
      break;
    }
    if (choice.Moves.empty()) {
      if (idle++ < idleAllowed) {
        ++plan.Passes;
        continue;
      }
      plan.End = PlanEnd::NoMove;
      break;
    }
    idle = 0;
    ++plan.Passes;
    const auto guards = placementOf(st, choice);  // SOFT_TAINT's taints set, each move's guard
    // The moves of a pass hold their cordons at once: no replacement lands on another's source.
    std::vector<std::pair<uint32_t, bool>> cordoned;  // scheduler entry, cordoned before
    for (const ChosenMove& m : choice.Moves) {
      if (auto e = st.schedulerOf[m.From]) {
        cordoned.emplace_back(*e, st.scheduler[*e].Unschedulable);
        st.scheduler[*e].Unschedulable = true;
      }
    }
    for (const ChosenMove& m : choice.Moves) {
      PlanPod& pod = st.input.Pods[m.Pod];
      PlannedMove planned{.Pass = pass, .Namespace = std::string(in.namespaceOf(pod)), .Pod = std::string(in.nameOf(pod)),
                          .From = in.Nodes[m.From].Name, .Target = m.Target, .CPUMilli = st.cpuOf(pod)};
      const size_t k = static_cast<size_t>(&m - choice.Moves.data());
      auto to = guards.nodes.empty() ? st.move(m.Pod, m.From) : st.move(m.Pod, m.From, guards.nodes[k], guards.effect);
      planned.FromPercentAfter = cpuPercentOf(in.Nodes[m.From]);
      if (to) {
        planned.To = in.Nodes[*to].Name;
        planned.ToPercentAfter = cpuPercentOf(in.Nodes[*to]);
      }
      planned.SpreadAfter = cpuSpread(in.Nodes);
      if (cooldown.count() > 0) {
        noteMove(st.recent, {.At = st.steadyNow, .FromNode = planned.From, .ToNode = planned.Target,
                             .LandedNode = planned.To != planned.Target ? planned.To : "",
                             .OwnerUID = ownerKey(pod.OwnerHash)});
      }
      plan.Moves.push_back(std::move(planned));
    }
    for (auto it = cordoned.rbegin(); it != cordoned.rend(); ++it) st.scheduler[it->first].Unschedulable = it->second;
    if (plan.Moves.size() >= moveLimit) {
      plan.End = PlanEnd::MoveLimit;
      choice = choosePass(st);  // what is still overloaded after the last move
      break;
    }
  }
  plan.MinimumTime = in.Pause * plan.Passes;
  plan.SpreadAfter = cpuSpread(in.Nodes);
  if (plan.End != PlanEnd::Even) noteStays(st, choice, plan);
  return plan;
}

}  // namespace evenkeel::plan
