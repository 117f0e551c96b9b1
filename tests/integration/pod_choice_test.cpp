// POD_CHOICE=effective in a pass against the simulated cluster: the pod is chosen by the CPU the
// metrics API reports for it, and a failure to read pod metrics ends the pass without a write.
#include "balance_fixture.hpp"
#include "page/report_json.hpp"
#include "metrics/service_metrics.hpp"

using namespace evenkeel;
using simcluster::SimPod;

namespace {

class EffectiveChoice : public Balance {
 protected:
  PassReport effectivePass(GuardRails guards = {}) {
    const PassSettings settings{.cpuOverloadThreshold = 80,
                                .cpuUnderloadThreshold = 50,
                                .move = {.pollInterval = std::chrono::milliseconds(40),
                                         .respawnTimeout = std::chrono::seconds(2),
                                         .cordon = {.retryPause = std::chrono::milliseconds(5)}},
                                .guards = guards,
                                .podChoice = PodChoice::Effective};
    return balanceNodes(clientset, metrics, *bus, settings, held, recent);
  }
  static SimPod sized(std::string name, int64_t cpuMilli) {
    SimPod p = owned(name, "rs-" + name);
    p.cpuMilli = cpuMilli;
    return p;
  }
  size_t count(std::string_view prefix) {
    size_t n = 0;
    for (const auto& l : log.all()) n += l.starts_with(prefix);
    return n;
  }
};

}  // namespace

TEST_F(EffectiveChoice, MovesTheSmallestPodThatEndsTheOverloadAndFitsTheTarget) {
  // worker-1 at 90 % of 1000m must shed 91m; worker-2 (30 %) takes up to 509m.
  addLoad({sized("tiny", 10), sized("too-big", 520), sized("enough", 150), sized("more", 200)});
  PassReport r = effectivePass();
  EXPECT_EQ(r.Outcome, PassOutcome::Moved);
  EXPECT_EQ(log.count("Chose pod shop/enough by its effect: 150m of worker-1's 900m, worker-1 90% -> 75%, "
                      "worker-2 30% -> 45%"),
            1u);
  EXPECT_EQ(writes(), (std::vector<std::string>{"PUT /api/v1/nodes/worker-1", "DELETE /api/v1/namespaces/shop/pods/enough",
                                                "PUT /api/v1/nodes/worker-1"}));
  // The report and the metrics say which rule chose the pod.
  std::string json;
  appendJson(json, r);
  EXPECT_NE(json.find("\"podChoice\":\"effective\""), std::string::npos) << json;
  EXPECT_NE(metrics::renderServiceMetrics().find("evenkeel_pod_choices_total{choice=\"effective\"} "), std::string::npos);
}

TEST_F(EffectiveChoice, TheGuardRailsHoldForTheChosenPod) {
  addLoad({sized("tiny", 10), sized("enough", 150)});
  EXPECT_EQ(effectivePass({.DryRun = true}).Outcome, PassOutcome::DryRun);
  EXPECT_EQ(log.count("Dry run: would move shop/enough from worker-1 to worker-2"), 1u);
  EXPECT_TRUE(writes().empty());
}

TEST_F(EffectiveChoice, NoFittingPodOrNoPodMetricsMovesNothing) {
  addLoad({sized("too-big", 520)});
  PassReport none = effectivePass();
  EXPECT_EQ(none.Outcome, PassOutcome::NoMovablePod);
  EXPECT_EQ(none.Skipped.NoFit, 1);
  EXPECT_EQ(log.count("No pod on worker-1 can move to worker-2 without overloading it (by pod metrics)"), 1u);

  server->addFault({.pathPrefix = "/apis/metrics.k8s.io/v1beta1/pods", .status = 503});
  PassReport r = effectivePass();
  EXPECT_EQ(r.Outcome, PassOutcome::APIError);
  EXPECT_EQ(count("Failed to get pod metrics: "), 1u);
  EXPECT_EQ(count("Chose pod "), 0u);
  EXPECT_TRUE(writes().empty());
}
