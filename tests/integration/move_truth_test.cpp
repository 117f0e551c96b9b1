// The record of a move tells the truth about its replacement: the wait may end on a pod of the
// owner that already ran elsewhere, and the record still names the new pod and its node once it
// is bound, with the CPU figures before and at the next pass and a verdict; a replacement never
// seen leaves "replacement not seen yet" for good. The bus's event stays as it was.
#include <future>

#include "followed_fixture.hpp"
#include "metrics/service_metrics.hpp"

using namespace std::chrono_literals;
using namespace evenkeel;

namespace {
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
}  // namespace

TEST_F(Followed, TheWaitEndsOnASiblingAndTheRecordNamesTheNewPodLater) {
  noRecreation();
  addLoad({owned("web-1")});
  cluster->addPod(simcluster::SimPod{.ns = "shop", .name = "web-0", .nodeName = "worker-3",
                                     .owners = {{.kind = "ReplicaSet", .name = "web", .uid = "rs-web"}}, .cpuMilli = 10});
  PassReport first = followedPass();
  ASSERT_TRUE(first.Move);
  EXPECT_EQ(first.Move->Outcome, WaitOutcome::Replaced);
  EXPECT_EQ(first.Move->WaitPod, "web-0");  // the sibling ended the wait, as the wait's rule allows
  EXPECT_EQ(first.Move->Event.ToNode, "worker-2");
  std::string before = movesJson();
  EXPECT_TRUE(has(before, "\"replacement\":null,\"replacementNote\":\"replacement not seen yet\"")) << before;
  EXPECT_TRUE(has(before, "\"waitEndedOn\":{\"pod\":\"web-0\",\"node\":\"worker-3\"}")) << before;
  EXPECT_TRUE(has(before, "\"source\":{\"node\":\"worker-1\",\"cpuBefore\":90,\"cpuAfter\":null},\"landing\":null")) << before;
  EXPECT_TRUE(has(before, "\"effect\":null")) << before;

  // A pass before the replacement is bound changes nothing.
  followedPass();
  EXPECT_TRUE(has(movesJson(), "\"replacement\":null,")) << movesJson();

  addReplacement("web-2", "worker-3");  // not the target
  followedPass();
  std::string after = movesJson();
  EXPECT_TRUE(has(after, "\"replacement\":{\"pod\":\"web-2\",\"node\":\"worker-3\"}")) << after;
  EXPECT_FALSE(has(after, "replacementNote")) << after;
  EXPECT_TRUE(has(after, "\"landedOnTarget\":false")) << after;
  // worker-1 lost web-1's 10m; worker-3 gained web-2's.
  EXPECT_TRUE(has(after, "\"source\":{\"node\":\"worker-1\",\"cpuBefore\":90,\"cpuAfter\":89}")) << after;
  EXPECT_TRUE(has(after, "\"landing\":{\"node\":\"worker-3\",\"cpuBefore\":46,\"cpuAfter\":47}")) << after;
  EXPECT_TRUE(has(after, "\"spreadBefore\":60,\"spreadAfter\":59,\"effect\":\"helped\"")) << after;

  auto events = cluster->events().all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::string(events[0].at("note").as_string()),
            "Moved off worker-1 (CPU 90%, over the 80% threshold) towards worker-2; replacement web-2 runs on worker-3 "
            "(not the target); CPU worker-1 90% -> 89%, worker-3 46% -> 47%: helped");
  // The bus keeps the move as it always was: the chosen target, six members.
  ASSERT_EQ(bus->History().size(), 1u);
  std::string evt = toJson(bus->History()[0]);
  EXPECT_TRUE(has(evt, ",\"namespace\":\"shop\",\"pod\":\"web-1\",\"fromNode\":\"worker-1\",\"toNode\":\"worker-2\","
                       "\"reason\":\"node-utilization-imbalance\"}")) << evt;
}

TEST_F(Followed, AReplacementNeverSeenIsUnknownForGood) {
  auto& m = metrics::serviceMetrics();
  auto count = [&](std::string_view outcome, std::string_view effect) {
    return metrics::series(m.moves, {outcome, effect}).value.load();
  };
  const auto unknownBefore = count("timed_out", "unknown");
  noRecreation();
  addLoad({owned("web-1")});
  ASSERT_TRUE(followedPass(200ms).Move);
  EXPECT_EQ(count("timed_out", "unknown"), unknownBefore);  // not judged yet
  followedPass(200ms);                                       // the first pass past the limit
  EXPECT_EQ(count("timed_out", "unknown"), unknownBefore + 1);
  addReplacement("web-2", "worker-2");  // too late
  followedPass(200ms);
  std::string json = movesJson();
  EXPECT_TRUE(has(json, "\"replacement\":null,\"replacementNote\":\"replacement not seen yet\"")) << json;
  EXPECT_TRUE(has(json, "\"effect\":\"unknown\"")) << json;
  EXPECT_EQ(count("timed_out", "unknown"), unknownBefore + 1);
  auto events = cluster->events().all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::string(events[0].at("reason").as_string()), "ReplacementTimedOut");
}

TEST_F(Followed, AReplacementBoundDuringTheWaitIsNamedAtOnce) {
  noRecreation();
  addLoad({owned("web-1")});
  auto moving = std::async(std::launch::async, [this] { return followedPass(5s); });
  ASSERT_TRUE(until([&] { return !cluster->deletedPods().empty(); }));
  // Bound but not running yet: the view sees it, the wait does not; then it runs.
  simcluster::SimPod p = owned("web-2");
  p.nodeName = "worker-3";
  p.phase = "Pending";
  cluster->addPod(p);
  ASSERT_TRUE(until([&] {
    auto o = view->PodsOwnedBy("rs-web");
    return o && std::any_of(o->begin(), o->end(), [](const OwnedPod& x) { return x.Name == "web-2"; });
  }));
  cluster->mutate([](auto&, auto& pods) {
    for (auto& q : pods) if (q.name == "web-2") q.phase = "Running";
  });
  PassReport r = moving.get();
  ASSERT_TRUE(r.Move);
  EXPECT_EQ(r.Move->WaitPod, "web-2");
  std::string json = movesJson();
  EXPECT_TRUE(has(json, "\"replacement\":{\"pod\":\"web-2\",\"node\":\"worker-3\"}")) << json;
  EXPECT_TRUE(has(json, "\"effect\":null")) << json;  // judged at the next pass
  EXPECT_TRUE(cluster->events().all().empty());
}
