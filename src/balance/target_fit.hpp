// Target fit (TARGET_FIT): a target must have room for the pod's resource requests (its
// allocatable less the requests of the pods on it) and must stay at or below the CPU overload
// threshold once the pod's measured usage is added. Among the targets that fit, the one
// pickTargetNode would rank first wins. What the check needs from the API is fetched at first
// need and kept for the rest of the pass. Used by the balancing thread only.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "balance/node_table.hpp"
#include "cluster/api.hpp"

namespace evenkeel {

struct Resources {
  int64_t CPUMilli = 0;
  int64_t MemoryBytes = 0;
};

// One candidate target as the check sees it.
struct TargetRoom {
  Resources Allocatable;
  Resources Requested;          // by the pods on it that have not ended
  int64_t UsageCPUMilli = 0;    // measured
  int64_t CapacityCPUMilli = 0;
};

bool fitsOn(const TargetRoom& room, const Resources& podRequests, int64_t podCPUMilli, int64_t overloadThreshold);

// The pass's knowledge for target fit.
struct FitLookups {
  const Clientset* clientset = nullptr;
  const MetricsClient* metricsClient = nullptr;
  std::unordered_map<std::string, Resources> Allocatable;               // from the pass's node list
  std::unordered_map<std::string, std::optional<Resources>> Requested;  // nothing: its pods could not be listed
  std::unordered_map<std::string, std::unordered_map<std::string, int64_t>> PodCPU;  // namespace -> pod -> millicores
};

// The candidates in pickTargetNode's ranking: lowest load first, the earlier on equal loads;
// those without a load are left out.
std::vector<const std::string*> rankedTargets(const std::vector<std::string>& candidates, const NodeTable& nodes);

// The best candidate that fits `pod`, or "" when none does. A pod without measured usage counts
// with its CPU request.
std::string pickFittingTarget(FitLookups& lookups, const Pod& pod, const std::vector<std::string>& candidates,
                              const NodeTable& nodes, int64_t overloadThreshold);

}  // namespace evenkeel
