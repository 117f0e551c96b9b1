// Several moves a pass against the simulated cluster: they run at once, each with its own cordon,
// lines and event; the cordon cap holds; stopping with moves in flight lifts every cordon.
#include <thread>

#include "balance/pass.hpp"
#include "cluster/pods_view.hpp"
#include "sim_fixture.hpp"

using namespace evenkeel;
using namespace std::chrono_literals;
using simcluster::SimNode;
using simcluster::SimPod;

namespace {

// hot-1..hot-3 at 90 % of one core with one owned pod each, cold-1..cold-3 at 10-30 %.
class SeveralMoves : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    for (int i = 1; i <= 3; ++i) {
      const std::string hot = "hot-" + std::to_string(i);
      cluster->addNode(SimNode{.name = hot, .cpuCapacity = "1", .baseCPUMilli = 800});
      cluster->addNode(SimNode{.name = "cold-" + std::to_string(i), .cpuCapacity = "1", .baseCPUMilli = 100 * i});
      cluster->addPod(SimPod{.ns = "shop", .name = "web-" + std::to_string(i), .nodeName = hot,
                             .owners = {{.kind = "ReplicaSet", .name = "rs", .uid = "rs-" + std::to_string(i)}}, .cpuMilli = 100});
    }
    // Replacements come late enough for the three waits to overlap.
    cluster->setDefaultPolicy({.recreateAfter = 400ms});
  }
  PassReport pass(const MoveLimits& limits, std::chrono::milliseconds respawn = 3s, const PassWatch& watch = {},
                  const PodsView* view = nullptr) {
    const PassSettings settings{.cpuOverloadThreshold = 80,
                                .cpuUnderloadThreshold = 50,
                                .move = {.pollInterval = 40ms, .respawnTimeout = respawn, .cordon = {.retryPause = 5ms},
                                         .wait = limits.Wait, .podsView = view},
                                .moves = limits};
    return balanceNodes(clientset, metrics, *bus, settings, held, recent, watch);
  }
  // Each node's first PUT is its cordon, its second its uncordon: the index of the last cordon
  // and of the first uncordon.
  std::pair<size_t, size_t> lastCordonFirstUncordon() const {
    std::map<std::string, int> seen;
    size_t lastCordon = 0, firstUncordon = SIZE_MAX, i = 0;
    for (const auto& r : server->requests()) {
      if (r.method == "PUT" && r.target.starts_with("/api/v1/nodes/")) {
        if (seen[r.target]++ == 0) {
          lastCordon = i;
        } else {
          firstUncordon = std::min(firstUncordon, i);
        }
      }
      ++i;
    }
    return {lastCordon, firstUncordon};
  }
  void expectAllSchedulable() {
    for (const auto& n : {"hot-1", "hot-2", "hot-3", "cold-1", "cold-2", "cold-3"}) {
      EXPECT_FALSE(cluster->node(n)->unschedulable) << n;
    }
  }

  std::shared_ptr<EventBus> bus = NewEventBus();
  CordonCustody held{"replica-a"};
  RecentMoves recent;
  LogCapture log;
};

}  // namespace

TEST_F(SeveralMoves, RunAtOnceEachWithItsOwnCordonLinesAndEvent) {
  std::mutex mu;
  size_t planned = 0;
  std::vector<std::string> began, ended;
  PassWatch watch{.moveBegan = [&](const MoveStart& m) { std::lock_guard l(mu); began.push_back(m.Pod); },
                  .movesPlanned = [&](size_t n) { planned = n; },
                  .moveEnded = [&](const std::string&, const std::string& pod) { std::lock_guard l(mu); ended.push_back(pod); }};
  auto report = pass({.MaxMovesPerPass = 5, .MaxCordonedPercent = 100, .MoveRate = 100}, 3s, watch);
  EXPECT_EQ(report.Outcome, PassOutcome::Moved);
  EXPECT_FALSE(report.Move);
  ASSERT_EQ(report.Moves.size(), 3u);
  EXPECT_EQ(report.MovesPlanned, 3u);
  EXPECT_EQ(planned, 3u);
  EXPECT_EQ(began.size(), 3u);
  EXPECT_EQ(ended.size(), 3u);
  EXPECT_EQ(bus->History().size(), 3u);
  std::set<std::string> targets;
  for (const auto& m : report.Moves) {
    targets.insert(m.Event.ToNode);
    EXPECT_TRUE(m.Uncordoned) << m.Event.Pod;
    EXPECT_EQ(m.Outcome, WaitOutcome::Replaced) << m.Event.Pod;
  }
  EXPECT_EQ(targets, (std::set<std::string>{"cold-1", "cold-2", "cold-3"}));
  EXPECT_EQ(log.count("Planned 3 of at most 5 moves (room for 6 cordons)"), 1u);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(log.count("Succesfully cordoned node hot-" + std::to_string(i)), 1u);
    EXPECT_EQ(log.count("Succesfuly uncordoned node hot-" + std::to_string(i)), 1u);
  }
  // The waiting lines name their pods; none is the single move's.
  EXPECT_EQ(log.count("Waiting for replacement pod to be Running..."), 0u);
  EXPECT_GE(log.count("Waiting for replacement pod of shop/web-1 to be Running..."), 1u);
  auto [lastCordon, firstUncordon] = lastCordonFirstUncordon();
  EXPECT_LT(lastCordon, firstUncordon);  // all three cordoned at once
  expectAllSchedulable();
}

TEST_F(SeveralMoves, TheCordonCapAndTheLedgerBoundTheMoves) {
  // Six schedulable nodes: 10 % rounds down to none, so one.
  auto report = pass({.MaxMovesPerPass = 5, .MaxCordonedPercent = 10});
  EXPECT_EQ(report.Moves.size(), 1u);
  EXPECT_EQ(log.count("Planned 1 of at most 5 moves (room for 1 cordons)"), 1u);
  EXPECT_EQ(held.cordonsKept(), 0u);
  expectAllSchedulable();
}

TEST_F(SeveralMoves, StoppingWithMovesInFlightLiftsEveryCordon) {
  for (int i = 1; i <= 3; ++i) cluster->setOwnerPolicy("rs-" + std::to_string(i), {.recreate = false});
  PassReport report;
  std::thread passThread([&] { report = pass({.MaxMovesPerPass = 3, .MaxCordonedPercent = 100, .MoveRate = 100}, 60s); });
  auto cordoned = [&] {
    int n = 0;
    for (const auto& node : {"hot-1", "hot-2", "hot-3"}) n += cluster->node(node)->unschedulable;
    return n;
  };
  auto deleted = [&] { return log.count("Deleted pod web-1") + log.count("Deleted pod web-2") + log.count("Deleted pod web-3"); };
  for (int i = 0; i < 1000 && (cordoned() < 3 || deleted() < 3); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(cordoned(), 3);
  EXPECT_EQ(held.stop(clientset, "Received SIGTERM"), std::nullopt);
  passThread.join();
  // One line names the three, in the order their holds were taken.
  size_t named = 0;
  for (const auto& line : log.all()) {
    if (!line.starts_with("Received SIGTERM, uncordoning nodes [") || !line.ends_with("] before exit")) continue;
    ++named;
    for (const auto& n : {"hot-1", "hot-2", "hot-3"}) EXPECT_NE(line.find(n), std::string::npos) << line;
  }
  EXPECT_EQ(named, 1u);
  expectAllSchedulable();
  EXPECT_EQ(held.cordonsKept(), 0u);
  EXPECT_EQ(report.Moves.size(), 3u);  // each recorded, as a single move taken by stop is
}

// MOVE_WAIT=bound: each wait ends when the owner's new pod is bound off the source, as the shared
// pods view's watch tells it, with no listing of the namespace; for one move and for several.
TEST_F(SeveralMoves, ABoundWaitWatchesAndListsNothing) {
  auto view = std::make_shared<PodsView>(clientset, PodsViewOptions{.watchTimeoutSeconds = 1, .keepBinds = true});
  std::thread runner([view] { view->run(); });
  for (int i = 0; i < 500 && view->State().first != "synced"; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(view->State().first, "synced");
  for (int64_t n : {1, 3}) {
    SCOPED_TRACE(n);
    log.clear();
    auto report = pass({.MaxMovesPerPass = n, .MaxCordonedPercent = 100, .MoveRate = 100, .Wait = MoveWait::Bound}, 5s, {},
                       view.get());
    std::vector<MoveRecord> moves = report.Moves;
    if (report.Move) moves.push_back(*report.Move);
    ASSERT_EQ(moves.size(), n == 1 ? 1u : 2u);  // the single move evened out one hot node
    for (const auto& m : moves) {
      EXPECT_EQ(m.Outcome, WaitOutcome::Replaced) << m.Event.Pod;
      EXPECT_NE(m.WaitNode, m.Event.FromNode);
      EXPECT_NE(m.WaitPod, m.Event.Pod);  // a new pod, not one from before the delete
      EXPECT_TRUE(m.Uncordoned);
    }
    EXPECT_EQ(log.count("Pod respawn timeout reached"), 0u);
    expectAllSchedulable();
  }
  for (const auto& c : calls()) EXPECT_FALSE(c.starts_with("GET /api/v1/namespaces/shop/pods")) << c;
  view->stop();
  runner.join();
}
