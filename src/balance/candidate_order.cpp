#include "balance/candidate_order.hpp"

#include <algorithm>
#include <chrono>

#include "balance/effective_choice.hpp"
#include "balance/eligibility.hpp"
#include "balance/guard_rules.hpp"
#include "balance/scope_rules.hpp"
#include "log.hpp"

namespace evenkeel {

namespace {

// The rules every pod choice applies first, each counted (and the host-path and guard-rail ones
// logged) where it passes a pod over.
bool movable(const Pod& pod, const PodRules& rules) {
  SkipCounts& skipped = rules.skipped;
  if (pod.Namespace == "kube-system") {
    ++skipped.SystemNamespace;
    return false;
  }
  if (isDaemonSet(pod)) {
    ++skipped.DaemonSet;
    return false;
  }
  if (pod.Phase != "Running") {
    ++skipped.NotRunning;
    return false;
  }
  if (usesHostPath(pod)) {
    if (!rules.quiet) logf("Skipping pod {}/{} (uses hostPath)", pod.Namespace, pod.Name);
    ++skipped.HostPath;
    return false;
  }
  if (keptInPlace(rules.scope, pod, skipped.Scope, rules.quiet)) return false;
  const auto now = rules.now.value_or(std::chrono::system_clock::now());
  if (auto rule = rules.quiet ? guardRule(rules.guards, rules.recent, pod, now, rules.steadyNow)
                                 : guardSkip(rules.guards, rules.recent, pod, now, rules.steadyNow)) {
    countSkip(skipped, *rule);
    return false;
  }
  return true;
}

std::vector<const NodeLoad*> rowsOf(const NodeTable& nodes, const std::vector<std::string>& names) {
  std::vector<const NodeLoad*> rows;
  rows.reserve(names.size());
  for (const auto& name : names) rows.push_back(nodes.find(name));
  return rows;
}

// Each pod is checked as it comes up, so that a move ends the walk before later pods are counted.
class FirstListed final : public CandidateOrder {
 public:
  explicit FirstListed(PodRules rules) : rules_(rules) {}

  std::vector<const NodeLoad*> sources(const NodeTable& nodes, const Classification& classes) const override {
    return rowsOf(nodes, classes.overloaded);
  }
  void begin(const NodeLoad&, const std::vector<Pod>& pods) override {
    pods_ = &pods;
    next_ = 0;
  }
  std::optional<Candidate> next() override {
    while (next_ < pods_->size()) {
      const Pod& pod = (*pods_)[next_++];
      if (movable(pod, rules_)) return Candidate{.pod = &pod};
    }
    return std::nullopt;
  }

 private:
  PodRules rules_;
  const std::vector<Pod>* pods_ = nullptr;
  size_t next_ = 0;
};

// All of a source's pods are checked before the first is tried: the order needs them all.
class ByEffect final : public CandidateOrder {
 public:
  ByEffect(PodRules rules, std::unordered_map<std::string, int64_t> podCPU, const NodeLoad* target, int64_t threshold)
      : rules_(rules), podCPU_(std::move(podCPU)), target_(target), threshold_(threshold) {
    if (target_) targetName_ = target_->Name;
  }

  std::vector<const NodeLoad*> sources(const NodeTable& nodes, const Classification& classes) const override {
    auto rows = rowsOf(nodes, classes.overloaded);
    std::stable_sort(rows.begin(), rows.end(), [](const NodeLoad* a, const NodeLoad* b) { return a->CPUPercent > b->CPUPercent; });
    return rows;
  }

  void aimAt(const NodeLoad* target) override {
    target_ = target;
    targetName_ = target_ ? target_->Name : "";
  }

  void begin(const NodeLoad& source, const std::vector<Pod>& pods) override {
    source_ = &source;
    candidates_.clear();
    cpu_.clear();
    order_.clear();
    next_ = 0;
    for (const auto& pod : pods) {
      if (!movable(pod, rules_)) continue;
      candidates_.push_back(&pod);
      auto m = podCPU_.find(pod.Namespace + "/" + pod.Name);
      cpu_.push_back(m == podCPU_.end() ? std::nullopt : std::optional<int64_t>(m->second));
    }
    if (!target_) {
      rules_.skipped.NoTarget += static_cast<int64_t>(candidates_.size());
      return;
    }
    order_ = effectiveOrder(cpu_, loadOf(source), loadOf(*target_), threshold_);
    rules_.skipped.NoFit += static_cast<int64_t>(candidates_.size() - order_.size());
    if (order_.empty() && !candidates_.empty() && !rules_.quiet) {
      logf("No pod on {} can move to {} without overloading it (by pod metrics)", source.Name, target_->Name);
    }
  }

  std::optional<Candidate> next() override {
    if (next_ >= order_.size()) return std::nullopt;
    size_t i = order_[next_++];
    const Pod& pod = *candidates_[i];
    const NodeLoad& s = *source_;
    const NodeLoad& t = *target_;
    int64_t use = *cpu_[i];
    if (!rules_.quiet)
      logf("Chose pod {}/{} by its effect: {}m of {}'s {}m, {} {}% -> {}%, {} {}% -> {}%", pod.Namespace, pod.Name, use,
         s.Name, s.Usage.cpu, s.Name, s.CPUPercent, percentOf(s.Usage.cpu - use, s.Capacity.cpu), t.Name, t.CPUPercent,
         percentOf(t.Usage.cpu + use, t.Capacity.cpu));
    // With target fit on, the pod's requests must fit too, which may name another target.
    return Candidate{.pod = &pod, .target = rules_.guards.TargetFit ? nullptr : &targetName_};
  }

 private:
  static CpuLoad loadOf(const NodeLoad& n) { return {n.Usage.cpu, n.Capacity.cpu}; }

  PodRules rules_;
  std::unordered_map<std::string, int64_t> podCPU_;
  const NodeLoad* target_;
  std::string targetName_;
  int64_t threshold_;
  const NodeLoad* source_ = nullptr;
  std::vector<const Pod*> candidates_;
  std::vector<std::optional<int64_t>> cpu_;
  std::vector<size_t> order_;
  size_t next_ = 0;
};

}  // namespace

std::unique_ptr<CandidateOrder> firstListed(PodRules rules) { return std::make_unique<FirstListed>(rules); }

std::unique_ptr<CandidateOrder> byEffect(PodRules rules, std::unordered_map<std::string, int64_t> podCPU,
                                         const NodeLoad* target, int64_t overloadThreshold) {
  return std::make_unique<ByEffect>(rules, std::move(podCPU), target, overloadThreshold);
}

}  // namespace evenkeel
