// Which pods may move and which nodes are balanced at all, each rule one environment variable,
// all off by default: NAMESPACES, EXCLUDE_NAMESPACES, POD_SELECTOR, NODE_SELECTOR,
// PRIORITY_THRESHOLD, SKIP_LOCAL_STORAGE, SKIP_PVC, RESPECT_MOVE_ANNOTATION. Read once at start with the same warnings
// as the other settings (a malformed value warns and leaves its rule off); read-only afterwards.
// kube-system never moves whatever is set here: that rule comes before these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scope/label_selector.hpp"

namespace evenkeel {

// What PRIORITY_THRESHOLD=system stands for: the priority of system-cluster-critical.
inline constexpr int64_t systemPriority = 2'000'000'000;

struct Scope {
  std::vector<std::string> Namespaces;         // NAMESPACES: only these move; empty: every namespace
  std::vector<std::string> ExcludeNamespaces;  // EXCLUDE_NAMESPACES: these never move
  std::optional<LabelSelector> PodSelector;    // POD_SELECTOR: only matching pods move
  std::string PodSelectorText;                 // as given, for the start-up line
  std::optional<LabelSelector> NodeSelector;   // NODE_SELECTOR: only matching nodes are balanced
  std::string NodeSelectorText;
  std::optional<int64_t> PriorityThreshold;    // PRIORITY_THRESHOLD: pods at or above it stay
  bool SkipLocalStorage = false;               // SKIP_LOCAL_STORAGE: pods with an emptyDir stay
  bool SkipPVC = false;                        // SKIP_PVC: pods with a persistentVolumeClaim stay
  // RESPECT_MOVE_ANNOTATION: a pod annotated evenkeel.io/move: "never" stays. Off by default, so
  // that without new settings the pods that moved before still move.
  bool RespectMoveAnnotation = false;

  bool anySet() const;
};

// Nothing set: every pod may move, every node is balanced.
inline const Scope noScope{};

// Reads the eight variables, warning about malformed ones.
Scope readScope();
// One line for each rule that is set, in the block's form.
void logScope(const Scope& s);

// For tests: a comma-separated list of namespace names, blanks around each allowed.
Result<std::vector<std::string>> parseNamespaceList(std::string_view text);

}  // namespace evenkeel
