// The pod choice (POD_CHOICE) as an ordering that the pass's one candidate loop walks: which
// overloaded nodes give pods, in what order, and on each which of its pods are tried, in what
// order, each with the target its rule names. The rules every choice applies first (kube-system,
// DaemonSet, not running, host path, the guard rails) are counted, and logged where they log,
// as a pod comes up. Used by the balancing thread only; one ordering per pass.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "balance/cooldown.hpp"
#include "balance/node_table.hpp"
#include "balance/pass_report.hpp"
#include "balance/pass_settings.hpp"
#include "cluster/api.hpp"

namespace evenkeel {

// A pod to try; `target` null: the pass's target choice picks one.
struct Candidate {
  const Pod* pod = nullptr;
  const std::string* target = nullptr;
};

class CandidateOrder {
 public:
  virtual ~CandidateOrder() = default;
  // The overloaded nodes to take pods from, in the order they are tried.
  virtual std::vector<const NodeLoad*> sources(const NodeTable& nodes, const Classification& classes) const = 0;
  // Starts on `source`'s pods, which outlive the calls to next() that follow.
  virtual void begin(const NodeLoad& source, const std::vector<Pod>& pods) = 0;
  // The next pod of the source to try, or nothing when it has no more.
  virtual std::optional<Candidate> next() = 0;
  // Before begin: the target the rule weighs the next source's pods against (several moves in a
  // pass take the targets in turn); the rules that name no target ignore it.
  virtual void aimAt(const NodeLoad* /*target*/) {}
};

// What every ordering reads and counts into.
struct PodRules {
  const GuardRails& guards;
  const RecentMoves& recent;
  SkipCounts& skipped;
  const Scope& scope = noScope;  // which pods may move at all (none set: every pod)
  // A prediction's walk (src/plan): the same choices, no log lines, the time it simulates.
  bool quiet = false;
  std::optional<std::chrono::system_clock::time_point> now;  // nothing: the clock's
  std::chrono::steady_clock::time_point steadyNow{};          // the cooldowns' ({}: the clock's)
};

// POD_CHOICE=first: the overloaded nodes as classified, each one's pods as listed.
std::unique_ptr<CandidateOrder> firstListed(PodRules rules);

// POD_CHOICE=effective: the overloaded nodes from the most loaded down, each one's pods in the
// order effectiveOrder gives against `target` (the least-loaded target, or null when none scores),
// by `podCPU` ("namespace/name" -> millicores, from the metrics API). With TARGET_FIT the pass's
// target choice names the target; otherwise `target` does.
std::unique_ptr<CandidateOrder> byEffect(PodRules rules, std::unordered_map<std::string, int64_t> podCPU,
                                         const NodeLoad* target, int64_t overloadThreshold);

}  // namespace evenkeel
