// The metrics API's pod view: what each running pod uses, as metrics-server reports it.
#include <fmt/format.h>

#include "text/json_string.hpp"
#include "simcluster/render.hpp"
#include "simcluster/state.hpp"

namespace simcluster {

using evenkeel::jsonString;

// Holds the cluster's lock until the whole text is built, so the list shows one moment. When no
// pod matches, it is still a valid list with empty items.
std::string Cluster::podMetricsListJson(const std::string& ns) const {
  std::lock_guard lock(mutex);
  std::string out = R"({"kind":"PodMetricsList","apiVersion":"metrics.k8s.io/v1beta1","metadata":{},"items":[)";
  bool first = true;
  for (const auto& p : podList) {
    if (p.phase != "Running" || (!ns.empty() && p.ns != ns)) continue;
    if (!first) out += ",";
    first = false;
    // Millicores become nanocores, so 150 is written as 150000000n; the pod's whole use is
    // reported as that of one container.
    out += fmt::format(
        R"({{"metadata":{{"name":{},"namespace":{},"creationTimestamp":"2026-01-01T00:00:00Z","labels":{}}},"timestamp":"2026-01-01T00:00:00Z","window":"18.734s","containers":[{{"name":"app","usage":{{"cpu":"{}n","memory":{}}}}}]}})",
        jsonString(p.name), jsonString(p.ns), labelsJson(p.labels), p.cpuMilli * 1'000'000, jsonString(usageBytes(p.memoryBytes)));
  }
  out += "]}";
  return out;
}

}  // namespace simcluster
