// The answer of GET /metrics: the service's metrics in the Prometheus text format.
#pragma once

#include "web/response.hpp"

namespace evenkeel {

WebResponse metricsAnswer();

}  // namespace evenkeel
