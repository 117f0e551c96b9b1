// The shared pods view against simcluster: one list, then a watch that follows every change,
// resumes after a dropped connection without listing again, and lists again after a 410.
#include <thread>

#include "cluster/pods_view.hpp"
#include "metrics/service_metrics.hpp"
#include "page/pods_json.hpp"
#include "sim_fixture.hpp"
#include "text/json_string.hpp"

using namespace evenkeel;
using namespace std::chrono_literals;
using simcluster::Fault;
using simcluster::SimPod;

namespace {

bool eventually(const std::function<bool()>& f) {
  for (int i = 0; i < 300; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return f();
}

}  // namespace

class PodsViewTest : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    cluster->addNode({.name = "n1"});
    cluster->addNode({.name = "n2"});
    cluster->addPod(SimPod{.ns = "a", .name = "p1", .nodeName = "n1", .owners = {{.name = "rs", .uid = "rs-1"}}});
    cluster->addPod(SimPod{.ns = "a", .name = "p2", .nodeName = "n1", .owners = {{.name = "rs", .uid = "rs-1"}}});
    cluster->addPod(SimPod{.ns = "b", .name = "p3", .nodeName = "n2"});
    cluster->setDefaultPolicy({.recreate = false});
    view = std::make_shared<PodsView>(clientset, PodsViewOptions{.watchTimeoutSeconds = 1, .backoffInitial = 20ms, .backoffMax = 80ms, .shortWatch = 200ms});
    runner = std::thread([v = view] { v->run(); });
  }
  void TearDown() override {
    view->stop();
    runner.join();
    SimFixture::TearDown();
  }
  std::string counts() const { return podCountsBody(*view)->Json; }
  int watchRequests() const {
    int n = 0;
    for (const auto& c : calls()) n += c.starts_with("GET /api/v1/pods?watch=");
    return n;
  }
  std::shared_ptr<PodsView> view;
  std::thread runner;
  LogCapture log;
};

TEST_F(PodsViewTest, FollowsChangesThroughDropsAndExpiry) {
  ASSERT_TRUE(eventually([&] { return counts() == R"({"state":"synced","counts":{"n1":2,"n2":1}})"; })) << counts();
  EXPECT_EQ(podNamesBody(*view)->Json, R"({"state":"synced","nodes":{"n1":["p1","p2"],"n2":["p3"]}})");

  // Added, deleted and moved pods arrive over the watch.
  cluster->addPod(SimPod{.ns = "b", .name = "p4", .nodeName = "n2"});
  ASSERT_TRUE(cluster->deletePod("a", "p1"));
  ASSERT_TRUE(eventually([&] { return counts() == R"({"state":"synced","counts":{"n1":1,"n2":2}})"; })) << counts();
  auto onN2 = view->PodsOn("n2");
  ASSERT_TRUE(onN2);
  ASSERT_EQ(onN2->size(), 2u);
  EXPECT_EQ((*onN2)[1].Name, "p4");
  EXPECT_EQ((*onN2)[1].Phase, "Running");

  // A watch cut in the middle of an event: the view resumes from its version, without a list,
  // and gets that event again in full.
  const auto before = view->Stats();
  const int watches = watchRequests();
  server->addFault({.method = "GET", .pathPrefix = "/api/v1/pods", .exact = true, .kind = Fault::Kind::Reset});
  ASSERT_TRUE(eventually([&] { return watchRequests() == watches + 1; }));  // the watch the fault takes
  std::this_thread::sleep_for(50ms);
  cluster->mutate([](auto&, auto& pods) {
    for (auto& p : pods)
      if (p.name == "p2") p.nodeName = "n2";
  });
  ASSERT_TRUE(eventually([&] { return counts() == R"({"state":"synced","counts":{"n2":3}})"; })) << counts();
  EXPECT_EQ(view->Stats().Lists, before.Lists);
  EXPECT_GE(watchRequests(), watches + 2);

  // Changes the server no longer keeps: 410, and the view lists again.
  cluster->setPodLogLimit(1);
  cluster->mutate([](auto&, auto& pods) {
    pods.push_back(SimPod{.ns = "c", .name = "q1", .uid = "q1", .nodeName = "n1"});
    pods.push_back(SimPod{.ns = "c", .name = "q2", .uid = "q2", .nodeName = "n1"});
  });
  ASSERT_TRUE(eventually([&] { return view->Stats().Expired >= 1; }));
  ASSERT_TRUE(eventually([&] { return counts() == R"({"state":"synced","counts":{"n1":2,"n2":3}})"; })) << counts();
  EXPECT_EQ(view->Stats().Lists, before.Lists + 1);
}

// A watch lasts its timeout: it is counted and timed as a watch, never as a list of pods.
TEST_F(PodsViewTest, WatchesAreTimedAsWatches) {
  auto& m = metrics::serviceMetrics();
  auto count = [&](std::string_view verb) { return metrics::series(m.apiRequests, {verb, "pods", "200"}).value.load(); };
  ASSERT_TRUE(eventually([&] { return view->Stats().Lists >= 1; }));
  const uint64_t lists = count("list"), watches = count("watch"), listed = view->Stats().Lists;
  // The first watch ends at its timeout of 1 s.
  ASSERT_TRUE(eventually([&] { return count("watch") > watches; }));
  EXPECT_EQ(count("list") - lists, view->Stats().Lists - listed);
  std::string scrape = metrics::renderServiceMetrics();
  EXPECT_NE(scrape.find(R"(evenkeel_api_request_duration_seconds_count{verb="watch",resource="pods"})"), std::string::npos);
}

TEST_F(PodsViewTest, ShowsAFailingApiAndRecovers) {
  ASSERT_TRUE(eventually([&] { return view->State().first == "synced"; }));
  server->addFault({.method = "GET", .pathPrefix = "/api/v1/pods", .exact = true, .status = 503,
                    .reason = "ServiceUnavailable", .message = "apiserver is shutting down", .times = -1});
  ASSERT_TRUE(eventually([&] { return view->State().first == "failing"; }));
  EXPECT_EQ(view->State().second, "apiserver is shutting down");
  // What it last knew stays, marked as failing; what changes meanwhile comes once it recovers.
  cluster->addPod(SimPod{.ns = "b", .name = "p5", .nodeName = "n2"});
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(counts(), R"({"state":"failing","error":"apiserver is shutting down","counts":{"n1":2,"n2":1}})");
  server->clearFaults();
  ASSERT_TRUE(eventually([&] { return counts() == R"({"state":"synced","counts":{"n1":2,"n2":2}})"; })) << counts();
}

namespace {

// A watch or list that fails the same way every time, and the cause the view shows for it.
struct RetryFault {
  const char* name;
  Fault fault;
  const char* cause;
};

void PrintTo(const RetryFault& f, std::ostream* os) { *os << f.name; }

Fault onWatches(Fault f) {
  f.method = "GET";
  f.pathPrefix = "/api/v1/pods";
  f.exact = true;
  f.query = "watch=true";
  f.times = -1;
  return f;
}

const std::string errorEvent =
    R"({"type":"ERROR","object":{"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure",)"
    R"("message":"etcd is unhappy","reason":"InternalError","code":500}})"
    "\n";

}  // namespace

class PodsViewRetries : public PodsViewTest, public ::testing::WithParamInterface<RetryFault> {};

// Each failure waits longer before the next try (20 ms doubling to 80 ms here), says "failing"
// with its cause on the page and in the metric, and is told by one line for the whole episode
// and one when it ends.
TEST_P(PodsViewRetries, BackOffSayFailingOnceAndRecover) {
  ASSERT_TRUE(eventually([&] { return view->State().first == "synced"; }));
  auto& gauge = metrics::series(metrics::serviceMetrics().podsViewFailing);
  server->addFault(GetParam().fault);
  ASSERT_TRUE(eventually([&] { return view->State().first == "failing"; }));
  const auto first = std::chrono::steady_clock::now();
  const uint64_t from = view->Stats().Failures;
  EXPECT_NE(view->State().second.find(GetParam().cause), std::string::npos) << view->State().second;
  EXPECT_EQ(gauge.value.load(), 1);
  ASSERT_TRUE(eventually([&] { return view->Stats().Failures >= from + 4; }));
  // Four more failures: at least three whole pauses lie between, of 40, 80 and 80 ms or more.
  EXPECT_GE(std::chrono::steady_clock::now() - first, 200ms);
  size_t failing = 0;
  for (const auto& l : log.all()) failing += l.starts_with("Pods view failing, retrying with backoff: ");
  EXPECT_EQ(failing, 1u) << ::testing::PrintToString(log.all());
  EXPECT_EQ(counts(), std::string(R"({"state":"failing","error":)") + [&] {
    std::string e;
    appendJsonString(e, view->State().second);
    return e;
  }() + R"(,"counts":{"n1":2,"n2":1}})");

  server->clearFaults();
  cluster->addPod(SimPod{.ns = "b", .name = "p5", .nodeName = "n2"});
  ASSERT_TRUE(eventually([&] { return counts() == R"({"state":"synced","counts":{"n1":2,"n2":2}})"; })) << counts();
  EXPECT_EQ(log.count("Pods view synced again"), 1u) << ::testing::PrintToString(log.all());
  EXPECT_EQ(gauge.value.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    OneRowPerFault, PodsViewRetries,
    ::testing::Values(
        RetryFault{"expiredAtOnce", onWatches({.status = 410, .reason = "Expired", .message = "too old resource version"}),
                   "the watch expired (410) as soon as it started"},
        RetryFault{"errorEvent", onWatches({.status = 200, .rawBody = errorEvent}), "etcd is unhappy"},
        RetryFault{"endsAtOnce", onWatches({.status = 200, .rawBody = "\n"}), "very short watch"},
        RetryFault{"forbidden",
                   {.method = "GET", .pathPrefix = "/api/v1/pods", .exact = true, .status = 403, .reason = "Forbidden",
                    .message = "pods is forbidden", .times = -1},
                   "pods is forbidden"},
        RetryFault{"serverError", {.method = "GET", .pathPrefix = "/api/v1/pods", .exact = true, .times = -1}, "injected"}),
    [](const auto& info) { return std::string(info.param.name); });

// The view holds at most its cap of pods, as a list is cut at its cap: past it the view says
// failing and shows the pods it holds, and lists again (with backoff) until the cluster fits.
TEST_F(PodsViewTest, HoldsNoMorePodsThanItsCap) {
  PodsView capped(clientset, {.watchTimeoutSeconds = 1, .backoffInitial = 20ms, .backoffMax = 80ms, .shortWatch = 200ms, .maxPods = 4});
  std::thread t([&] { capped.run(); });
  auto countsOf = [&] { return podCountsBody(capped)->Json; };
  ASSERT_TRUE(eventually([&] { return countsOf() == R"({"state":"synced","counts":{"n1":2,"n2":1}})"; })) << countsOf();
  cluster->addPod(SimPod{.ns = "c", .name = "q1", .nodeName = "n2"});
  cluster->addPod(SimPod{.ns = "c", .name = "q2", .nodeName = "n2"});
  ASSERT_TRUE(eventually([&] { return capped.State().first == "failing"; }));
  EXPECT_EQ(countsOf(), R"({"state":"failing","error":"the view would hold more than 4 pods","counts":{"n1":2,"n2":2}})");
  const auto lists = capped.Stats().Lists;
  ASSERT_TRUE(eventually([&] { return capped.Stats().Lists >= lists + 2; }));  // listed again, and refused again
  EXPECT_EQ(capped.State().second, "the view would hold more than 4 pods");
  ASSERT_TRUE(cluster->deletePod("c", "q1"));
  ASSERT_TRUE(eventually([&] { return countsOf() == R"({"state":"synced","counts":{"n1":2,"n2":2}})"; })) << countsOf();
  capped.stop();
  t.join();
}
