// The operator's say over what a pass may touch (settings/scope.hpp) and a pod's own: which pods
// may move (the move annotation, NAMESPACES, EXCLUDE_NAMESPACES, POD_SELECTOR,
// PRIORITY_THRESHOLD, SKIP_LOCAL_STORAGE, SKIP_PVC), checked after the rules every pass applies
// and before the guard rails, and which nodes are balanced at all (NODE_SELECTOR), applied to the
// node table before the classification. Each pass-over is counted in the pass report; those that
// concern what a pod is (its annotation, priority, volumes) log one line, those that scope the
// pass (namespaces, selector) pass over silently, as kube-system is. Balancing thread only.
#pragma once

#include <vector>

#include "balance/node_table.hpp"
#include "balance/pass_report.hpp"
#include "cluster/records.hpp"
#include "settings/scope.hpp"

namespace evenkeel {

// Opens, at zero, the count of each rule that is set, so that the report shows it.
void openScopeCounts(const Scope& s, SkipCounts::Scoped& counts);

// Whether a scope rule keeps `pod` in place: the first that does is counted (and logged where
// it logs). The annotation evenkeel.io/move: "never" keeps a pod in place whatever is set.
bool keptInPlace(const Scope& s, const Pod& pod, SkipCounts::Scoped& counts, bool quiet = false);

// With NODE_SELECTOR, marks each listed node it does not select not balanced, and counts it;
// `labels` are the nodes' labels, one entry per node.
void leaveOutsidePool(const Scope& s, const std::vector<NodeAmounts>& nodes, const std::vector<ObjectLabels>& labels,
                      NodeTable& table, SkipCounts::Scoped& counts);

}  // namespace evenkeel
