// The cluster as a plan has it between two simulated passes: the nodes' loads, which pods are
// where, and the scheduler's view of every node, changed by each planned move. Internal to
// src/plan; one thread.
#pragma once

#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "balance/cooldown.hpp"
#include "balance/node_table.hpp"
#include "placement/placement.hpp"
#include "plan/plan.hpp"

namespace evenkeel::plan {

// The owner's uid as a pass's rules see it: its hash, since they compare owners only with each other.
std::string ownerKey(uint64_t ownerHash);

struct SimState {
  explicit SimState(PlanInput in);

  PlanInput input;  // Nodes and Pods change as moves are planned
  std::vector<std::vector<uint32_t>> podsOn;  // per node: indices into input.Pods
  std::unordered_map<std::string_view, uint32_t> nodeIndex;
  std::unordered_map<uint64_t, std::vector<uint32_t>> byOwner;
  std::vector<placement::NodeState> scheduler;  // per node; a node off the node list is not in it
  std::vector<uint32_t> schedulerIndex;         // per scheduler entry: its node
  std::vector<std::optional<uint32_t>> schedulerOf;  // per node: its scheduler entry
  RecentMoves recent;  // the cooldown's memory, in simulated time
  // The cooldowns' clock, simulated: any fixed start but the zero point, which means "the real clock".
  std::chrono::steady_clock::time_point steadyNow{std::chrono::hours(1)};
  std::chrono::system_clock::time_point now;
  std::mt19937_64 tieBreak{7};

  // The nodes as a pass would read them now.
  NodeTable table() const;
  // The pods of a node as a pass lists them, and their indices.
  std::vector<Pod> podsOf(uint32_t node, std::vector<uint32_t>& indices) const;
  int64_t cpuOf(const PlanPod& p) const { return p.CPUMilli.value_or(p.RequestCPUMilli); }

  // Deletes pod `pod` from node `from` and places its replacement where the scheduler would,
  // with `from` cordoned meanwhile; returns the landing node, or nothing when it fits nowhere.
  // `guarded` (PLACEMENT): nodes that carry our taint with `guardEffect` while this replacement
  // is placed; with NoSchedule and no room elsewhere it is placed again without them, as the
  // strict guard is lifted at its timeout.
  std::optional<uint32_t> move(uint32_t pod, uint32_t from, const std::vector<uint32_t>& guarded = {},
                               const std::string& guardEffect = {});
  // SOFT_TAINT: our PreferNoSchedule taint on exactly these nodes (by index), none elsewhere.
  void softTaint(const std::vector<uint32_t>& nodes);

  // Advances simulated time by one pause.
  void wait(std::chrono::nanoseconds pause);
};

}  // namespace evenkeel::plan
