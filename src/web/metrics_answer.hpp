// The answer of GET /metrics: the service's metrics in the Prometheus text format, gzipped when
// the client takes it (Prometheus asks for it; at thousands of nodes the text runs to
// megabytes). The live streams' queues are brought up to date first, so that the moves they
// missed are counted.
#pragma once

#include "events/event_bus.hpp"
#include "web/response.hpp"

namespace evenkeel {

WebResponse metricsAnswer(EventBus& bus, bool gzipOk);

}  // namespace evenkeel
