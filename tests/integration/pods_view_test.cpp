// The shared pods view against simcluster: one list, then a watch that follows every change,
// resumes after a dropped connection without listing again, and lists again after a 410.
#include <thread>

#include "cluster/pods_view.hpp"
#include "sim_fixture.hpp"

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
  std::string counts() const { return view->CountsJson()->Json; }
  int watchRequests() const {
    int n = 0;
    for (const auto& c : calls()) n += c.starts_with("GET /api/v1/pods?watch=");
    return n;
  }
  std::shared_ptr<PodsView> view;
  std::thread runner;
};

TEST_F(PodsViewTest, FollowsChangesThroughDropsAndExpiry) {
  ASSERT_TRUE(eventually([&] { return counts() == R"({"state":"synced","counts":{"n1":2,"n2":1}})"; })) << counts();
  EXPECT_EQ(view->PodsJson()->Json, R"({"state":"synced","nodes":{"n1":["p1","p2"],"n2":["p3"]}})");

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
