// What the page learns between passes, against the simulated cluster: the latest API call of any
// kind (a move's polls of a failing API included) and the cordon the service holds meanwhile,
// /api/service-state over HTTP, and the pod search through the shared pods view.
#include <thread>

#include "balance_fixture.hpp"
#include "cluster/last_call.hpp"
#include "page/service_state_json.hpp"
#include "web_fixture.hpp"

using namespace evenkeel;
using namespace std::chrono_literals;

namespace {

template <typename Pred>
bool within(Pred p, std::chrono::milliseconds limit = 10s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (p()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return p();
}

simcluster::Fault failing(std::string path, int status) {
  return {.method = "GET", .pathPrefix = std::move(path), .status = status, .reason = "ServiceUnavailable",
          .message = "the API is down", .times = -1};
}

}  // namespace

// A 404 is the API answering; a 503 and a refused connection are not. Each call replaces the last.
TEST_F(SimFixture, TheLatestCallOfAnyKindTellsWhetherTheApiAnswers) {
  cluster->addNode(simcluster::SimNode{.name = "worker-1"});
  ASSERT_TRUE(listNodes(clientset));
  auto ok = lastApiCall();
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->Answered);
  EXPECT_EQ(ok->Call, "list nodes");

  server->addFault({.method = "GET", .pathPrefix = "/api/v1/nodes", .status = 404, .reason = "NotFound", .message = "nope"});
  EXPECT_FALSE(listNodes(clientset));
  EXPECT_TRUE(lastApiCall()->Answered);

  server->addFault(failing("/api/v1/nodes", 503));
  EXPECT_FALSE(listNodes(clientset));
  auto down = lastApiCall();
  EXPECT_FALSE(down->Answered);
  EXPECT_NE(down->Error.find("the API is down"), std::string::npos) << down->Error;
  ASSERT_TRUE(down->LastAnsweredAt);
  EXPECT_LE(down->LastAnsweredAt->Instant, down->At.Instant);

  server.reset();  // nobody listens any more
  EXPECT_FALSE(listNodes(clientset));
  auto gone = lastApiCall();
  EXPECT_FALSE(gone->Answered);
  EXPECT_NE(gone->Error.find("Get \"https://127.0.0.1:"), std::string::npos) << gone->Error;
}

// The API fails while a move waits for its replacement: the move's polls say so at once, and the
// cordon it holds is counted until it is lifted.
TEST_F(Balance, AMovesPollsOfAFailingApiShowAndItsCordonIsCounted) {
  cluster->setDefaultPolicy({.recreate = false});  // the move waits its whole respawn timeout
  addLoad({owned("web-1")});
  std::thread breaker([&] {
    ASSERT_TRUE(within([&] { return cluster->node("worker-1")->unschedulable; }));
    EXPECT_EQ(held.cordonsHeld(), std::vector<std::string>{"worker-1"});
    server->addFault(failing("/api/v1/namespaces/shop/pods", 503));
    EXPECT_TRUE(within([] {
      auto c = lastApiCall();
      return c && !c->Answered && c->Call == "list pods";
    }));
    server->clearFaults();
  });
  pass(1500ms);
  breaker.join();
  EXPECT_TRUE(held.cordonsHeld().empty());
  EXPECT_FALSE(cluster->node("worker-1")->unschedulable);
}

TEST(ServiceStateJson, NamesTheCallAndItsErrorOnlyWhenItFailed) {
  const ZonedTime t{std::chrono::system_clock::time_point(std::chrono::seconds(1710000000)), 0};
  EXPECT_EQ(serviceStateJson(std::nullopt, {}), R"({"clusterApi":null,"cordonsHeld":[]})");
  ApiCallNote ok{.Answered = true, .At = t, .Call = "get pods", .Error = {}, .LastAnsweredAt = t};
  EXPECT_EQ(serviceStateJson(ok, {"worker-1", "worker-2"}),
            R"({"clusterApi":{"answered":true,"at":"2024-03-09T16:00:00Z","call":"get pods",)"
            R"("lastAnsweredAt":"2024-03-09T16:00:00Z"},"cordonsHeld":["worker-1","worker-2"]})");
  ApiCallNote down{.Answered = false, .At = t, .Call = "list pods", .Error = "Get \"u\": refused", .LastAnsweredAt = std::nullopt};
  EXPECT_EQ(serviceStateJson(down, {}),
            R"({"clusterApi":{"answered":false,"at":"2024-03-09T16:00:00Z","call":"list pods",)"
            R"("error":"Get \"u\": refused","lastAnsweredAt":null},"cordonsHeld":[]})");
}

// The web server over a pods view that lists and watches, as the service's does.
class PageRoutes : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    cluster->addNode(simcluster::SimNode{.name = "worker-1"});
    cluster->addNode(simcluster::SimNode{.name = "worker-2"});
    cluster->addPod(simcluster::SimPod{.ns = "shop", .name = "Checkout-1", .nodeName = "worker-1"});
    cluster->addPod(simcluster::SimPod{.ns = "shop", .name = "checkout-2", .nodeName = "worker-2"});
    cluster->addPod(simcluster::SimPod{.ns = "ops", .name = "checkout-cron"});  // not bound
    pods = std::make_shared<PodsView>(clientset, PodsViewOptions{.watchTimeoutSeconds = 1, .shortWatch = 200ms});
    runner = std::thread([v = pods] { v->run(); });
    std::filesystem::create_directories(dir / "web");
    auto s = openWebServer(NewEventBus(), clientset, (dir / "web").string(), 0, hub, WebServerOptions{.pods = pods});
    ASSERT_TRUE(s) << s.error().Message;
    web = *s;
    port = webPort(*web);
    serving = std::thread([w = web] { serveWeb(w); });
  }
  void TearDown() override {
    stopWeb(*web);
    serving.join();
    pods->stop();
    runner.join();
    SimFixture::TearDown();
  }
  std::shared_ptr<ReportHub> hub = std::make_shared<ReportHub>(std::chrono::seconds(30));
  std::shared_ptr<PodsView> pods;
  std::shared_ptr<WebServer> web;
  unsigned short port = 0;
  std::thread runner, serving;
};

TEST_F(PageRoutes, PodSearchFindsPodsByNameIgnoringCaseWithinItsLimit) {
  ASSERT_TRUE(within([&] { return get(port, "/api/pod-search?q=checkout").body.find("\"matched\":3") != std::string::npos; }));
  EXPECT_EQ(get(port, "/api/pod-search?q=CHECKOUT-&limit=2").body,
            R"({"state":"synced","query":"CHECKOUT-","matched":3,"pods":[)"
            R"({"namespace":"ops","name":"checkout-cron","node":null,"phase":"Running"},)"
            R"({"namespace":"shop","name":"Checkout-1","node":"worker-1","phase":"Running"}]})"
            "\n");
  EXPECT_EQ(get(port, "/api/pod-search?q=no+such%20pod").body,
            R"({"state":"synced","query":"no such pod","matched":0,"pods":[]})"
            "\n");
  struct Bad {
    const char* target;
    const char* body;
  } bad[] = {
      {"/api/pod-search", "q must name part of a pod's name (1 to 253 bytes)\n"},
      {"/api/pod-search?q=", "q must name part of a pod's name (1 to 253 bytes)\n"},
      {"/api/pod-search?q=%zz", "q must name part of a pod's name (1 to 253 bytes)\n"},
      {"/api/pod-search?q=a&limit=0", "limit must be a whole number above 0\n"},
      {"/api/pod-search?q=a&limit=ten", "limit must be a whole number above 0\n"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.target);
    Reply r = get(port, b.target);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, b.body);
  }
}

TEST_F(PageRoutes, ServiceStateShowsTheCordonsTheServiceHolds) {
  hub->KnowCordons([] { return std::vector<std::string>{"worker-1"}; });
  ASSERT_TRUE(listNodes(clientset));
  Reply r = get(port, "/api/service-state");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_NE(r.body.find(R"({"clusterApi":{"answered":true,)"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find(R"("cordonsHeld":["worker-1"]})"), std::string::npos) << r.body;
}
