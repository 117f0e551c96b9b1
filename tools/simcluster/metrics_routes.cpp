// The metrics API group (metrics.k8s.io/v1beta1): node metrics.
#include "simcluster/routes.hpp"

namespace simcluster {

std::vector<Route> metricsRoutes() {
  return {
      {"GET", "/apis/metrics.k8s.io/v1beta1/nodes", [](Cluster& c, const Request&) { return Answer{.shared = c.nodeMetricsListBytes()}; }},
  };
}

}  // namespace simcluster
