#include "balance/scope_rules.hpp"

#include <algorithm>

#include "log.hpp"

namespace evenkeel {

namespace {

void bump(std::optional<int64_t>& count) { count = count.value_or(0) + 1; }

bool among(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

void openScopeCounts(const Scope& s, SkipCounts::Scoped& c) {
  if (!s.anySet()) return;
  if (s.RespectMoveAnnotation) c.MoveAnnotation = 0;
  if (!s.Namespaces.empty()) c.Namespace = 0;
  if (!s.ExcludeNamespaces.empty()) c.ExcludedNamespace = 0;
  if (s.PodSelector) c.PodSelector = 0;
  if (s.PriorityThreshold) c.Priority = 0;
  if (s.SkipLocalStorage) c.LocalStorage = 0;
  if (s.SkipPVC) c.PersistentClaim = 0;
  if (s.NodeSelector) c.NodeSelector = 0;
}

bool keptInPlace(const Scope& s, const Pod& pod, SkipCounts::Scoped& c, bool quiet) {
  if (s.RespectMoveAnnotation && pod.MoveNever) {
    if (!quiet) logf("Skipping pod {}/{} ({}: never)", pod.Namespace, pod.Name, moveAnnotationKey);
    bump(c.MoveAnnotation);
    return true;
  }
  if (!s.Namespaces.empty() && !among(s.Namespaces, pod.Namespace)) {
    bump(c.Namespace);
    return true;
  }
  if (!s.ExcludeNamespaces.empty() && among(s.ExcludeNamespaces, pod.Namespace)) {
    bump(c.ExcludedNamespace);
    return true;
  }
  if (s.PodSelector && !matches(*s.PodSelector, pod.Labels)) {
    bump(c.PodSelector);
    return true;
  }
  // A pod without spec.priority has the default priority, 0.
  if (s.PriorityThreshold && pod.Priority.value_or(0) >= *s.PriorityThreshold) {
    if (!quiet) logf("Skipping pod {}/{} (priority {}, at or above {})", pod.Namespace, pod.Name, pod.Priority.value_or(0),
         *s.PriorityThreshold);
    bump(c.Priority);
    return true;
  }
  if (s.SkipLocalStorage && pod.EmptyDir) {
    if (!quiet) logf("Skipping pod {}/{} (uses emptyDir)", pod.Namespace, pod.Name);
    bump(c.LocalStorage);
    return true;
  }
  if (s.SkipPVC && pod.PersistentClaim) {
    if (!quiet) logf("Skipping pod {}/{} (uses persistentVolumeClaim)", pod.Namespace, pod.Name);
    bump(c.PersistentClaim);
    return true;
  }
  return false;
}

void leaveOutsidePool(const Scope& s, const std::vector<NodeAmounts>& nodes, const std::vector<ObjectLabels>& labels,
                      NodeTable& table, SkipCounts::Scoped& c) {
  if (!s.NodeSelector) return;
  static const ObjectLabels none;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (matches(*s.NodeSelector, i < labels.size() ? labels[i] : none)) continue;
    table.leaveOut(nodes[i].Name);
    bump(c.NodeSelector);
  }
}

}  // namespace evenkeel
