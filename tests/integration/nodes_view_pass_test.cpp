// NODE_VIEW=watch against simcluster: the nodes view lists once and then follows the watch, and
// the pass reads its nodes from it: a cordon by someone else, a capacity change and a new node
// reach the next pass's node table without the pass listing the nodes.
#include <thread>

#include "balance_fixture.hpp"
#include "cluster/nodes_view.hpp"

using namespace evenkeel;
using namespace std::chrono_literals;

namespace {

bool eventually(const std::function<bool()>& f) {
  for (int i = 0; i < 1000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return f();
}

const NodeLoad* row(const PassReport& r, const std::string& name) {
  for (const auto& n : r.Nodes)
    if (n.Name == name) return &n;
  return nullptr;
}

}  // namespace

class NodesViewPass : public Balance {
 protected:
  void SetUp() override {
    Balance::SetUp();
    view = std::make_shared<NodesView>(clientset, NodesViewOptions{.watchTimeoutSeconds = 1, .backoffInitial = 20ms,
                                                                   .backoffMax = 80ms, .shortWatch = 200ms});
    runner = std::thread([v = view] { v->run(); });
  }
  void TearDown() override {
    view->stop();
    runner.join();
    Balance::TearDown();
  }
  PassReport viewedPass() {
    const PassSettings settings{.cpuOverloadThreshold = 80, .cpuUnderloadThreshold = 50};
    return balanceNodes(clientset, metrics, *bus, settings, held, recent, {}, nullptr, nullptr, view.get());
  }
  int nodeLists() const {
    int n = 0;
    for (const auto& c : calls()) n += c == "GET /api/v1/nodes";
    return n;
  }
  // Whether the view comes to hold nodes that `want`, within a generous bound.
  bool viewHas(const std::function<bool(const std::vector<NodeAmounts>&)>& want) const {
    return eventually([&] {
      auto nodes = view->Nodes();
      return nodes && want(*nodes);
    });
  }
  std::shared_ptr<NodesView> view;
  std::thread runner;
};

TEST_F(NodesViewPass, ChangesReachTheNextPassWithoutAList) {
  ASSERT_TRUE(viewHas([](const auto& n) { return n.size() == 3; }));
  auto first = viewedPass();
  ASSERT_EQ(first.Nodes.size(), 3u);
  EXPECT_FALSE(row(first, "worker-2")->Cordoned);
  EXPECT_EQ(row(first, "worker-3")->Capacity.cpu, 1000);

  cluster->setUnschedulable("worker-2", true);  // someone else's cordon
  cluster->mutate([](auto& nodes, auto&) { nodes["worker-3"].cpuCapacity = "2"; });
  cluster->addNode(simcluster::SimNode{.name = "worker-4", .cpuCapacity = "1", .baseCPUMilli = 200});
  ASSERT_TRUE(viewHas([](const auto& n) { return n.size() == 4 && n[1].Unschedulable && n[2].CPUMilli == 2000; }));
  auto second = viewedPass();
  ASSERT_EQ(second.Nodes.size(), 4u);
  EXPECT_TRUE(row(second, "worker-2")->Cordoned);
  EXPECT_EQ(row(second, "worker-3")->Capacity.cpu, 2000);
  ASSERT_NE(row(second, "worker-4"), nullptr);
  EXPECT_TRUE(row(second, "worker-4")->HasMetrics);
  for (int i = 0; i < 3; ++i) viewedPass();
  EXPECT_EQ(nodeLists(), 1) << "one list, by the view; none by the passes";
  EXPECT_GE(view->Stats().Events, 3u);
}

// A 410 lists again; a failing watch leaves the passes listing until the view is whole again.
TEST_F(NodesViewPass, ListsAgainAfterExpiryAndThePassListsWhileItFails) {
  ASSERT_TRUE(viewHas([](const auto& n) { return n.size() == 3; }));
  server->addFault({.method = "GET", .pathPrefix = "/api/v1/nodes", .exact = true, .query = "watch=true",
                    .status = 410, .reason = "Expired", .message = "too old resource version"});
  ASSERT_TRUE(eventually([&] { return view->Stats().Expired >= 1 && view->Stats().Lists >= 2; }));
  server->addFault({.method = "GET", .pathPrefix = "/api/v1/nodes", .exact = true, .query = "watch=true", .status = 403,
                    .reason = "Forbidden", .message = "nodes is forbidden", .times = -1});
  ASSERT_TRUE(eventually([&] { return !view->Nodes(); })) << "a failing view hands out nothing";
  EXPECT_TRUE(log.count("Nodes view failing, retrying with backoff: nodes is forbidden") == 1);
  const int before = nodeLists();
  cluster->addNode(simcluster::SimNode{.name = "worker-4", .cpuCapacity = "1", .baseCPUMilli = 200});
  auto listed = viewedPass();
  EXPECT_EQ(listed.Nodes.size(), 4u);
  EXPECT_EQ(nodeLists(), before + 1) << "the pass listed the nodes itself";
  const size_t synced = log.count("Nodes view synced again");  // one already: the 410 at once was a short episode
  server->clearFaults();
  ASSERT_TRUE(viewHas([](const auto& n) { return n.size() == 4; }));
  EXPECT_TRUE(eventually([&] { return log.count("Nodes view synced again") == synced + 1; }));
}

// simcluster's node watch: the changes after a version, then a 410 for a version it no longer keeps.
TEST_F(NodesViewPass, SimclusterAnswersAVersionTooOldWithExpired) {
  auto list = listAllNodes(clientset, false);
  ASSERT_TRUE(list);
  cluster->setUnschedulable("worker-1", true);
  std::vector<std::string> seen;
  auto watch = [&](const std::string& from) {
    seen.clear();
    return watchAllNodes(clientset, from, 1, false, [&](NodeWatchEvent&& e) {
      seen.push_back(e.type == NodeWatchEvent::Type::Error ? "error " + std::to_string(e.code)
                                                           : e.node.Name + (e.node.Unschedulable ? " cordoned" : ""));
      return e.type != NodeWatchEvent::Type::Modified;
    });
  };
  ASSERT_TRUE(watch(list->resourceVersion));
  EXPECT_EQ(seen, std::vector<std::string>{"worker-1 cordoned"});
  cluster->compactNodeLog();
  ASSERT_TRUE(watch(list->resourceVersion));
  EXPECT_EQ(seen, std::vector<std::string>{"error 410"});
}
