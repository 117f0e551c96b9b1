// PodDisruptionBudgets and evictions, as the disruption controller and the API server treat
// them: a budget's healthy pods are its running pods not being deleted; an eviction that would
// leave fewer than it wants is refused.
#include "simcluster/state.hpp"

namespace simcluster {

namespace {

bool selects(const SimBudget& b, const SimPod& p) {
  if (p.ns != b.ns || b.matchLabels.empty()) return false;  // an empty selector selects nothing
  for (const auto& [k, v] : b.matchLabels) {
    auto it = p.labels.find(k);
    if (it == p.labels.end() || it->second != v) return false;
  }
  return true;
}

// A count, or a percentage of `total` rounded up, as the API reads an int-or-string.
int64_t scaled(const std::string& value, int64_t total) {
  if (!value.empty() && value.back() == '%') {
    int64_t pct = std::stoll(value.substr(0, value.size() - 1));
    return (pct * total + 99) / 100;
  }
  return std::stoll(value);
}

}  // namespace

void Cluster::addBudget(SimBudget b) {
  std::lock_guard lock(mutex);
  budgets.push_back(std::move(b));
}

std::optional<BudgetStatus> Cluster::budgetStatus(const std::string& ns, const std::string& name) const {
  std::lock_guard lock(mutex);
  for (const auto& b : budgets) {
    if (b.ns == ns && b.name == name) return budgetStatusLocked(b);
  }
  return std::nullopt;
}

BudgetStatus Cluster::budgetStatusLocked(const SimBudget& b) const {
  BudgetStatus s;
  for (const auto& p : podList) {
    if (!selects(b, p) || p.deletionTimestamp || p.phase == "Succeeded" || p.phase == "Failed") continue;
    ++s.expectedPods;
    if (p.phase == "Running") ++s.currentHealthy;
  }
  // Replacements the owners have yet to create count as expected: the owner's scale is unchanged.
  for (const auto& item : pending) {
    if (item.step == Pending::Step::Create && selects(b, item.pod)) ++s.expectedPods;
  }
  if (b.minAvailable) {
    s.desiredHealthy = scaled(*b.minAvailable, s.expectedPods);
  } else if (b.maxUnavailable) {
    s.desiredHealthy = s.expectedPods - scaled(*b.maxUnavailable, s.expectedPods);
  }
  s.desiredHealthy = std::max<int64_t>(s.desiredHealthy, 0);
  s.disruptionsAllowed = std::max<int64_t>(s.currentHealthy - s.desiredHealthy, 0);
  return s;
}

Cluster::Eviction Cluster::evictPod(const std::string& ns, const std::string& name, const std::string& requiredUID,
                                    std::optional<int64_t> graceSeconds) {
  using O = Eviction::Outcome;
  std::lock_guard lock(mutex);
  const SimPod* pod = nullptr;
  for (const auto& p : podList) {
    if (p.ns == ns && p.name == name) pod = &p;
  }
  if (!pod) return {O::NoSuchPod};
  if (!requiredUID.empty() && pod->uid != requiredUID) return {O::OtherUID, pod->uid};
  // A pod that is not running, or already going, has no budget left to break.
  if (pod->phase == "Running" && !pod->deletionTimestamp) {
    std::vector<const SimBudget*> matching;
    for (const auto& b : budgets) {
      if (selects(b, *pod)) matching.push_back(&b);
    }
    if (matching.size() > 1) return {O::SeveralBudgets};
    if (matching.size() == 1) {
      auto s = budgetStatusLocked(*matching.front());
      if (s.disruptionsAllowed == 0) return {O::BudgetRefused, matching.front()->name, s};
    }
  }
  (void)deletePodLocked(ns, name, requiredUID, nullptr, graceSeconds);
  return {O::Evicted};
}

}  // namespace simcluster
