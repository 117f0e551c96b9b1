// The effective pod choice (POD_CHOICE=effective): the movable pods of an overloaded node ranked
// by what their move does. The smallest pod that ends the overload comes first, else the largest
// that still fits on the target, so that few pods are restarted and no target is pushed over the
// threshold. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace evenkeel {

// A node's CPU in millicores.
struct CpuLoad {
  int64_t used = 0;
  int64_t capacity = 0;
};

// The indices into `podCPU` (each pod's CPU use in millicores, nothing when unknown) in the order
// the effective rule tries them. First the pods whose move leaves both `source` and `target` at
// or below `overloadThreshold` percent, smallest first; then the pods that leave the target at or
// below it but not yet the source, largest first. Pods that would overload the target, use no
// CPU or have no known use are left out. Equal uses keep their listing order.
std::vector<size_t> effectiveOrder(std::span<const std::optional<int64_t>> podCPU, CpuLoad source, CpuLoad target,
                                   int64_t overloadThreshold);

}  // namespace evenkeel
