// What each pod uses now, from the metrics API (metrics.k8s.io/v1beta1 PodMetrics): the sum over
// its containers. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/api.hpp"

namespace evenkeel {

struct PodUsage {
  std::string Namespace;
  std::string Name;
  int64_t CPUMilli = 0;     // rounded up per container, then summed
  int64_t MemoryBytes = 0;
};

// The pods of namespace `ns`, or of every namespace when it is empty.
Result<std::vector<PodUsage>> listPodMetrics(const MetricsClient& client, const std::string& ns);

// For tests and fuzzing: the same decoder over a body in memory.
Result<std::vector<PodUsage>> decodePodMetricsList(std::string_view body);

}  // namespace evenkeel
