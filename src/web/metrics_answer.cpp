/*
 * Renders the metrics text, then swaps it for its gzip form only if compression gave bytes, so
 * Content-Encoding never ends up on a plain body. The text is rendered and packed anew for each
 * request.
 */
#include "web/metrics_answer.hpp"

#include "metrics/service_metrics.hpp"
#include "web/gzip.hpp"

namespace evenkeel {

WebResponse metricsAnswer(EventBus& bus, bool gzipOk) {
  bus.CountMissed();
  WebResponse r{.Status = 200,
                .Headers = {{"Content-Type", std::string(metrics::metricsContentType)}, {"Vary", "Accept-Encoding"}},
                .Body = metrics::renderServiceMetrics()};
  if (gzipOk) {
    if (std::string packed = gzipCompress(r.Body); !packed.empty()) {
      r.Body = std::move(packed);
      r.Headers.emplace_back("Content-Encoding", "gzip");
    }
  }
  return r;
}

}  // namespace evenkeel
