// The metrics API group (metrics.k8s.io/v1beta1): node and pod metrics.
#include "simcluster/routes.hpp"

namespace simcluster {

// Both pod routes share one renderer: the cluster-wide path passes an empty namespace, which
// filters nothing, and the other passes segment 4, counting from zero at "apis", where the pattern
// has its "*".
std::vector<Route> metricsRoutes() {
  return {
      {"GET", "/apis/metrics.k8s.io/v1beta1/nodes", [](Cluster& c, const Request&) { return Answer{.shared = c.nodeMetricsListBytes()}; }},
      {"GET", "/apis/metrics.k8s.io/v1beta1/pods", [](Cluster& c, const Request&) { return Answer{200, c.podMetricsListJson("")}; }},
      {"GET", "/apis/metrics.k8s.io/v1beta1/namespaces/*/pods",
       [](Cluster& c, const Request& r) { return Answer{200, c.podMetricsListJson(r.parts[4])}; }},
  };
}

}  // namespace simcluster
