#include "plan/sim_state.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "cluster/node_taints.hpp"

namespace evenkeel::plan {

namespace {

placement::Resources requestsOf(const PlanPod& p) { return {p.RequestCPUMilli, p.RequestMemoryBytes}; }

void bind(placement::NodeState& s, const PlanPod& p, int sign) {
  placement::Resources r = requestsOf(p), counted = placement::nonZero(r);
  s.Requested = placement::plus(s.Requested, {sign * r.CPUMilli, sign * r.MemoryBytes});
  s.NonZeroRequested = placement::plus(s.NonZeroRequested, {sign * counted.CPUMilli, sign * counted.MemoryBytes});
  s.Pods += sign;
}

}  // namespace

std::string ownerKey(uint64_t hash) { return hash == 0 ? std::string() : fmt::format("{:016x}", hash); }

SimState::SimState(PlanInput in) : input(std::move(in)), now(input.Now) {
  const auto& nodes = input.Nodes;
  podsOn.resize(nodes.size());
  schedulerOf.resize(nodes.size());
  nodeIndex.reserve(nodes.size());
  for (uint32_t i = 0; i < nodes.size(); ++i) {
    nodeIndex.emplace(nodes[i].Name, i);
    if (!nodes[i].HasCapacity) continue;
    const PlanNode& n = nodes[i];
    schedulerOf[i] = static_cast<uint32_t>(scheduler.size());
    schedulerIndex.push_back(i);
    scheduler.push_back({.Name = n.Name,
                         .Allocatable = {n.AllocatableCPUMilli > 0 ? n.AllocatableCPUMilli : n.Capacity.cpu,
                                         n.AllocatableMemoryBytes > 0 ? n.AllocatableMemoryBytes : n.Capacity.mem << 20},
                         .Unschedulable = n.Cordoned});
  }
  for (uint32_t i = 0; i < input.Pods.size(); ++i) {
    const PlanPod& p = input.Pods[i];
    if (p.OwnerHash != 0) byOwner[p.OwnerHash].push_back(i);
    if (p.Node == unbound) continue;
    podsOn[p.Node].push_back(i);
    if (!p.Ended && schedulerOf[p.Node]) bind(scheduler[*schedulerOf[p.Node]], p, 1);
  }
}

NodeTable SimState::table() const {
  CpuAndMemoryByNode usage;
  std::vector<NodeAmounts> listed;
  usage.reserve(input.Nodes.size());
  listed.reserve(input.Nodes.size());
  for (const auto& n : input.Nodes) {
    if (n.HasMetrics) usage.emplace(n.Name, n.Usage);
    if (n.HasCapacity) {
      listed.push_back({.Name = n.Name, .CPUMilli = n.Capacity.cpu, .MemoryBytes = n.Capacity.mem << 20,
                        .Unschedulable = n.Cordoned});
    }
  }
  NodeTable table(usage, listed);
  for (const auto& n : input.Nodes)
    if (n.NotBalanced) table.leaveOut(n.Name);
  return table;
}

std::vector<Pod> SimState::podsOf(uint32_t node, std::vector<uint32_t>& indices) const {
  std::vector<Pod> out;
  indices = podsOn[node];
  out.reserve(indices.size());
  for (uint32_t i : indices) {
    const PlanPod& p = input.Pods[i];
    Pod pod{.Namespace = std::string(input.namespaceOf(p)), .Name = std::string(input.nameOf(p)),
            .NodeName = input.Nodes[node].Name,
            .Phase = p.Running ? "Running" : (p.Ended ? "Succeeded" : "Pending"), .HostPath = p.HostPath,
            .Created = p.Created, .Terminating = p.Terminating, .RequestCPUMilli = p.RequestCPUMilli,
            .RequestMemoryBytes = p.RequestMemoryBytes};
    // Of the owner's kind only DaemonSet counts for the pass's rules.
    if (p.OwnerHash != 0) pod.Owners.push_back({p.DaemonSet ? "DaemonSet" : "", ownerKey(p.OwnerHash)});
    out.push_back(std::move(pod));
  }
  return out;
}

namespace {

bool isOurs(const placement::Taint& t, const std::string& effect) { return t.Key == overloadTaintKey && t.Effect == effect; }

void taintEntry(placement::NodeState& n, const std::string& effect, bool on) {
  const bool has = std::any_of(n.Taints.begin(), n.Taints.end(), [&](const auto& t) { return isOurs(t, effect); });
  if (on && !has) n.Taints.push_back({overloadTaintKey, "true", effect});
  if (!on && has) std::erase_if(n.Taints, [&](const auto& t) { return isOurs(t, effect); });
}

}  // namespace

void SimState::softTaint(const std::vector<uint32_t>& nodes) {
  for (auto& n : scheduler) taintEntry(n, preferNoSchedule, false);
  for (uint32_t i : nodes)
    if (schedulerOf[i]) taintEntry(scheduler[*schedulerOf[i]], preferNoSchedule, true);
}

std::optional<uint32_t> SimState::move(uint32_t podIndex, uint32_t from, const std::vector<uint32_t>& guarded,
                                       const std::string& guardEffect) {
  PlanPod& pod = input.Pods[podIndex];
  auto& on = podsOn[from];
  std::erase(on, podIndex);
  if (schedulerOf[from]) bind(scheduler[*schedulerOf[from]], pod, -1);
  const int64_t cpu = cpuOf(pod), mib = pod.MemoryBytes >> 20;
  input.Nodes[from].Usage.cpu -= cpu;
  input.Nodes[from].Usage.mem -= mib;

  // The scheduler's view for this pod: its owner's pods per node, the source cordoned.
  std::vector<uint32_t> counted;
  if (auto it = byOwner.find(pod.OwnerHash); pod.OwnerHash != 0 && it != byOwner.end()) {
    for (uint32_t i : it->second) {
      const PlanPod& q = input.Pods[i];
      if (i == podIndex || q.Node == unbound || q.Ended || q.Terminating || input.namespaceOf(q) != input.namespaceOf(pod)) continue;
      if (auto s = schedulerOf[q.Node]) {
        ++scheduler[*s].OwnerPods;
        counted.push_back(*s);
      }
    }
  }
  std::optional<uint32_t> sourceEntry = schedulerOf[from];
  bool wasCordoned = sourceEntry && scheduler[*sourceEntry].Unschedulable;
  if (sourceEntry) scheduler[*sourceEntry].Unschedulable = true;
  placement::PodToPlace what{.Requests = requestsOf(pod), .Owned = pod.OwnerHash != 0 && !pod.DaemonSet};
  // The guard's taints for this placement only; one the node carries already (SOFT_TAINT's) stays.
  std::vector<uint32_t> added;
  for (uint32_t i : guarded) {
    auto e = schedulerOf[i];
    if (!e || std::any_of(scheduler[*e].Taints.begin(), scheduler[*e].Taints.end(),
                          [&](const auto& t) { return isOurs(t, guardEffect); }))
      continue;
    taintEntry(scheduler[*e], guardEffect, true);
    added.push_back(*e);
  }
  auto placed = placement::placePod(scheduler, what, tieBreak);
  for (uint32_t e : added) taintEntry(scheduler[e], guardEffect, false);
  if (!placed.Node && !added.empty() && guardEffect == noSchedule) placed = placement::placePod(scheduler, what, tieBreak);
  if (sourceEntry) scheduler[*sourceEntry].Unschedulable = wasCordoned;
  for (uint32_t s : counted) --scheduler[s].OwnerPods;

  // The replacement: a new pod of the same owner, as young as the move.
  pod.Created = now;
  pod.Running = true;
  pod.Terminating = false;
  if (!placed.Node) {
    pod.Node = unbound;
    pod.Running = false;
    return std::nullopt;
  }
  uint32_t to = schedulerIndex[*placed.Node];
  pod.Node = to;
  podsOn[to].push_back(podIndex);
  bind(scheduler[*placed.Node], pod, 1);
  input.Nodes[to].Usage.cpu += cpu;
  input.Nodes[to].Usage.mem += mib;
  return to;
}

void SimState::wait(std::chrono::nanoseconds pause) {
  now += std::chrono::duration_cast<std::chrono::system_clock::duration>(pause);
  steadyNow += pause;
}

}  // namespace evenkeel::plan
