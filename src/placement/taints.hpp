// Taints of nodes and tolerations of pods, and the rule that matches them, as the API defines
// them: a toleration with an empty key and operator Exists matches every taint, an empty effect
// matches every effect, Exists ignores the value and Equal (the default) compares it. Pure.
#pragma once

#include <string>
#include <vector>

namespace evenkeel::placement {

struct Taint {
  std::string Key;
  std::string Value;
  std::string Effect;  // NoSchedule, PreferNoSchedule or NoExecute
};

struct Toleration {
  std::string Key;
  std::string Operator = "Equal";  // Equal or Exists
  std::string Value;
  std::string Effect;  // empty: every effect
};

bool tolerates(const Toleration& toleration, const Taint& taint);
bool toleratedByAny(const std::vector<Toleration>& tolerations, const Taint& taint);

// The taint the node lifecycle controller puts on a cordoned node.
inline const Taint unschedulableTaint{"node.kubernetes.io/unschedulable", "", "NoSchedule"};

}  // namespace evenkeel::placement
