#include "placement/taints.hpp"

namespace evenkeel::placement {

bool tolerates(const Toleration& t, const Taint& taint) {
  if (!t.Effect.empty() && t.Effect != taint.Effect) return false;
  if (t.Operator == "Exists") return t.Key.empty() || t.Key == taint.Key;
  // Equal (or left unset): the key must be named, the values equal.
  return t.Key == taint.Key && t.Value == taint.Value;
}

bool toleratedByAny(const std::vector<Toleration>& tolerations, const Taint& taint) {
  for (const auto& t : tolerations) {
    if (tolerates(t, taint)) return true;
  }
  return false;
}

}  // namespace evenkeel::placement
