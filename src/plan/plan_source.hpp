// Where /api/plan's plans come from: the report hub's latest pass (the node loads and
// allocatables it saw), the shared pods view, and one pod-metrics list for that pass. The first
// request after a pass lists the pod metrics and simulates; every later request until the next
// pass gets the same plan. The API sees one pod-metrics list per pass at most, and none while
// nobody asks. Threading: any thread; one plan is made at a time, the others wait and take it.
// Memory: the last plan (a few kB); while one is made, the pods' copy (about 150 B a pod) and
// the metrics list.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "balance/pass_report.hpp"
#include "cluster/api.hpp"
#include "cluster/pod_metrics.hpp"
#include "cluster/pods_view.hpp"
#include "page/report_hub.hpp"
#include "plan/plan.hpp"

namespace evenkeel::plan {

// A plan with what it was made from, or why there is none yet.
struct PlanAnswer {
  std::optional<Plan> plan;
  std::string waitingFor;  // "first pass", "pods view" or "node metrics" when there is no plan
  ZonedTime passStart;     // of the pass whose snapshot it is
  bool dryRun = false;
  PodChoice podChoice = PodChoice::First;
  std::chrono::nanoseconds pause{0};
  std::string podMetricsError;  // the list failed: requests stand in for the pods' use
};

struct PlanSource {
  std::shared_ptr<const ReportHub> hub;
  std::shared_ptr<const PodsView> pods;
  MetricsClient metricsClient;
  PassSettings settings;
  std::chrono::nanoseconds pause{0};

  std::mutex mu;  // held while a plan is made
  uint64_t madeFor = 0;  // the pass of `made`
  std::shared_ptr<const PlanAnswer> made;
};

// The plan from the latest pass, made now or kept from an earlier request of the same pass.
std::shared_ptr<const PlanAnswer> currentPlan(PlanSource& source);

// Hands every pod to the function given; false when there are none to hand yet.
using PodVisit = std::function<bool(const std::function<void(const PodFacts&)>&)>;

// The input a plan is made from: the pass's nodes and the pods `visit` gives, by namespace and
// name as a pass lists them; nothing when `visit` has no pods yet. For tests and benchmarks too.
std::optional<PlanInput> planInput(const PassReport& report, const PodVisit& visit, const PassSettings& settings,
                                   std::chrono::nanoseconds pause, size_t podsHint = 0);
// Each pod's measured use, from one pod-metrics list (reordered here).
void addPodUse(PlanInput& input, std::vector<PodUsage>& podUse);

}  // namespace evenkeel::plan
