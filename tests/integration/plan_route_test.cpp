// /api/plan over HTTP: waiting before the first pass, then one plan per pass from the hub's
// report, the pods view and one pod-metrics list, as JSON or as text.
#include <thread>

#include "web_fixture.hpp"

using namespace evenkeel;
using namespace std::chrono_literals;

namespace {

class PlanRoute : public Web {
 protected:
  evenkeel::WebServerOptions webOptions() const override {
    return {.plan = plans};
  }
  void SetUp() override {
    Web::SetUp();
    // Made here: the cluster's client exists once the fixture has set up.
    listedPods = std::make_shared<PodsView>(clientset, PodsViewOptions{.watchTimeoutSeconds = 1, .backoffInitial = 10ms});
    plans->hub = hub;
    plans->pods = listedPods;
    plans->metricsClient = metrics;
    watching = std::thread([p = listedPods] { p->run(); });
  }
  void TearDown() override {
    listedPods->stop();
    watching.join();
    Web::TearDown();
  }
  size_t podMetricsLists() const {
    size_t n = 0;
    for (const auto& r : server->requests()) n += r.target.starts_with("/apis/metrics.k8s.io/v1beta1/pods");
    return n;
  }
  std::shared_ptr<plan::PlanSource> plans = std::make_shared<plan::PlanSource>();
  std::shared_ptr<PodsView> listedPods;
  std::thread watching;
};

PassReport overloaded() {
  PassReport r{.Start = {std::chrono::system_clock::time_point(1710000000s), 0}, .Outcome = PassOutcome::DryRun};
  for (auto [name, used] : {std::pair{"worker-1", 900}, {"worker-2", 100}}) {
    r.Nodes.push_back({.Name = name, .Usage = {used, 1024}, .Capacity = {1000, 4096}, .AllocatableCPUMilli = 1000,
                       .AllocatableMemoryBytes = 4LL << 30, .HasMetrics = true, .HasCapacity = true});
  }
  return r;
}

}  // namespace

TEST_F(PlanRoute, OnePlanAPassFromTheReportThePodsViewAndOneMetricsList) {
  EXPECT_EQ(get(port, "/api/plan").body, "{\"prediction\":true,\"ready\":false,\"waitingFor\":\"first pass\",\"dryRun\":false}\n");
  hub->Publish(overloaded());
  Reply planned;
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
    planned = get(port, "/api/plan");
    if (planned.body.find("\"ready\":true") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);  // until the view has listed
  }
  EXPECT_EQ(planned.header("Content-Type"), "application/json");
  // Pod a/a, listed first, uses 100m: worker-1 90 % -> 80 %, and the scheduler, with worker-1
  // cordoned, has only worker-2.
  EXPECT_NE(planned.body.find("\"fromPass\":1,\"passStart\":\"2024-03-09T16:00:00Z\""), std::string::npos) << planned.body;
  EXPECT_NE(planned.body.find("\"moves\":[{\"pass\":1,\"namespace\":\"a\",\"pod\":\"a\",\"from\":\"worker-1\","
                              "\"target\":\"worker-2\",\"to\":\"worker-2\",\"cpuMilli\":100,\"fromCPUPercent\":80,"
                              "\"toCPUPercent\":20"),
            std::string::npos) << planned.body;
  EXPECT_NE(planned.body.find("\"end\":\"even\""), std::string::npos);
  const size_t lists = podMetricsLists();
  EXPECT_EQ(lists, 1u);
  Reply text = get(port, "/api/plan?format=text");
  EXPECT_EQ(text.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_NE(text.body.find("PASS   POD   FROM       TARGET     TO         CPU    EFFECT"), std::string::npos) << text.body;
  EXPECT_EQ(podMetricsLists(), lists) << "the same pass: the same plan, no second list";
  hub->Publish(overloaded());
  EXPECT_NE(get(port, "/api/plan").body.find("\"fromPass\":2"), std::string::npos);
  EXPECT_EQ(podMetricsLists(), lists + 1);
}

TEST_F(Web, NoPlanWithoutAPlanSource) {
  EXPECT_EQ(get(port, "/api/plan").status, 404);
}
