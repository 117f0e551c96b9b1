#include "web/metrics_answer.hpp"

#include "metrics/service_metrics.hpp"

namespace evenkeel {

WebResponse metricsAnswer(EventBus& bus) {
  bus.CountMissed();
  return WebResponse{.Status = 200,
                     .Headers = {{"Content-Type", std::string(metrics::metricsContentType)}},
                     .Body = metrics::renderServiceMetrics()};
}

}  // namespace evenkeel
