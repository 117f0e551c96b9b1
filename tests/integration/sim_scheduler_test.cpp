// simcluster's scheduler: a replacement is created unbound, bound after the scheduler's delay by
// the default scheduler's placement (or the fewest pods), Running after its owner's start delay;
// taints written by node updates keep pods away until they go. Called without a connection.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <thread>

#include "simcluster/routes.hpp"

using simcluster::Cluster;
using simcluster::SimPod;
using namespace std::chrono_literals;

namespace {

SimPod web(std::string name, std::string node, std::string cpuRequest = "100m") {
  return SimPod{.ns = "shop", .name = std::move(name), .nodeName = std::move(node),
                .owners = {{.kind = "ReplicaSet", .name = "web", .uid = "rs-web"}}, .cpuRequest = std::move(cpuRequest)};
}

// The first pod of the owner `rs-web` that was not there at the start, once `ready` holds for it.
std::optional<SimPod> waitForNew(const Cluster& c, const std::set<std::string>& before,
                                 const std::function<bool(const SimPod&)>& ready, std::chrono::milliseconds limit = 5s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    for (const auto& p : c.pods()) {
      if (!before.contains(p.uid) && ready(p)) return p;
    }
    std::this_thread::sleep_for(2ms);
  }
  return std::nullopt;
}

std::set<std::string> uids(const Cluster& c) {
  std::set<std::string> out;
  for (const auto& p : c.pods()) out.insert(p.uid);
  return out;
}

std::string podsJson(Cluster& c) {
  auto a = simcluster::answer(c, simcluster::makeRequest("GET", "/api/v1/namespaces/shop/pods", ""));
  return a.shared ? *a.shared : a.body;
}

}  // namespace

TEST(SimScheduler, AReplacementIsCreatedThenBoundThenStarted) {
  Cluster c;
  // "busy" has most requested, "idle" a pod of the owner's; "home" loses its only one: both the
  // requests and the spreading favour it.
  c.addNode({.name = "busy"});
  c.addNode({.name = "idle"});
  c.addNode({.name = "home"});
  c.addPod({.ns = "batch", .name = "heavy", .nodeName = "busy", .cpuRequest = "3500m"});
  c.addPod(web("w-1", "home"));
  c.addPod(web("w-2", "idle"));
  c.setDefaultPolicy({.recreateAfter = 0ms, .startAfter = 300ms});
  c.setScheduler({.bindAfter = 300ms});
  auto before = uids(c);
  ASSERT_TRUE(c.deletePod("shop", "w-1"));

  auto bound = waitForNew(c, before, [](const SimPod& p) { return !p.nodeName.empty(); });
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->nodeName, "home");
  auto running = waitForNew(c, before, [](const SimPod& p) { return p.phase == "Running"; });
  ASSERT_TRUE(running);
  EXPECT_EQ(running->nodeName, "home");

  // The watch saw each step: created unbound (as Pending with no node), bound, started.
  std::vector<std::string> frames;
  uint64_t reached = 0;
  ASSERT_EQ(c.podWatchFrames(0, frames, reached), Cluster::WatchFrom::Expired);  // the log starts at 100
  ASSERT_EQ(c.podWatchFrames(100, frames, reached), Cluster::WatchFrom::Ok);
  std::vector<std::string> steps;
  for (const auto& f : frames) {
    auto v = boost::json::parse(f).as_object();
    const auto& pod = v.at("object").as_object();
    if (pod.at("metadata").as_object().at("uid").as_string() != running->uid) continue;
    const auto* node = pod.at("spec").as_object().if_contains("nodeName");
    const auto& status = pod.at("status").as_object();
    if (!node) {
      EXPECT_FALSE(status.contains("containerStatuses")) << f;
    } else if (status.at("phase").as_string() == "Pending") {
      EXPECT_EQ(status.at("containerStatuses").as_array().at(0).at_pointer("/state/waiting/reason").as_string(), "ContainerCreating") << f;
    }
    steps.push_back(std::string(v.at("type").as_string()) + " " + (node ? std::string(node->as_string()) : "-") + " " +
                    std::string(pod.at("status").as_object().at("phase").as_string()));
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"ADDED - Pending", "MODIFIED home Pending", "MODIFIED home Running"}));
}

TEST(SimScheduler, FewestPodsIgnoresRequests) {
  Cluster c;
  c.addNode({.name = "busy"});
  c.addNode({.name = "crowded"});
  c.addPod({.ns = "batch", .name = "heavy", .nodeName = "busy", .cpuRequest = "3900m"});
  for (int i = 0; i < 3; ++i) c.addPod({.ns = "batch", .name = "small-" + std::to_string(i), .nodeName = "crowded", .cpuRequest = "10m"});
  c.addPod(web("w-1", "crowded"));
  c.setDefaultPolicy({.recreateAfter = 0ms});
  for (auto [placement, want] : {std::pair{simcluster::Placement::FewestPods, "busy"}, {simcluster::Placement::DefaultScheduler, "crowded"}}) {
    c.setScheduler({.placement = placement});
    std::string victim;
    for (const auto& p : c.pods())
      if (p.ns == "shop") victim = p.name;
    auto before = uids(c);
    ASSERT_TRUE(c.deletePod("shop", victim));
    auto running = waitForNew(c, before, [](const SimPod& p) { return p.phase == "Running"; });
    ASSERT_TRUE(running);
    EXPECT_EQ(running->nodeName, want);
  }
}

TEST(SimScheduler, TaintsFromNodeUpdatesKeepPodsPendingUntilLifted) {
  Cluster c;
  c.addNode({.name = "only"});
  c.addPod(web("w-1", "only"));
  SimPod tolerant = web("tolerant", "only");
  tolerant.owners = {{.kind = "ReplicaSet", .name = "tolerant", .uid = "rs-tolerant"}};
  tolerant.tolerations = {{.Key = "dedicated", .Operator = "Exists"}};
  c.addPod(tolerant);
  c.setDefaultPolicy({.recreateAfter = 0ms});
  c.setScheduler({.retryAfter = 20ms});
  std::string out;
  ASSERT_EQ(c.updateNode("only", R"({"spec":{"taints":[{"key":"dedicated","value":"db","effect":"NoSchedule"},{"effect":"Bogus","key":"x"}]}})", out),
            Cluster::UpdateResult::Ok);
  EXPECT_NE(out.find(R"("spec":{"podCIDR":"10.244.0.0/24","taints":[{"key":"dedicated","value":"db","effect":"NoSchedule"}]})"), std::string::npos) << out;
  EXPECT_NE(podsJson(c).find(R"({"key":"dedicated","operator":"Exists"})"), std::string::npos);

  auto before = uids(c);
  ASSERT_TRUE(c.deletePod("shop", "w-1"));
  ASSERT_TRUE(c.deletePod("shop", "tolerant"));
  auto refused = waitForNew(c, before, [](const SimPod& p) { return !p.unschedulableMessage.empty(); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->owners.front().uid, "rs-web");
  EXPECT_EQ(refused->unschedulableMessage, "0/1 nodes are available: 1 node(s) had untolerated taint(s).");
  EXPECT_NE(podsJson(c).find(R"("reason":"Unschedulable","message":"0/1 nodes are available: 1 node(s) had untolerated taint(s)."}])"),
            std::string::npos);
  auto tolerated = waitForNew(c, before, [](const SimPod& p) { return p.owners.front().uid == "rs-tolerant" && p.phase == "Running"; });
  ASSERT_TRUE(tolerated) << "a pod that tolerates the taint is placed";

  ASSERT_EQ(c.updateNode("only", R"({"spec":{}})", out), Cluster::UpdateResult::Ok);
  auto placed = waitForNew(c, before, [](const SimPod& p) { return p.owners.front().uid == "rs-web" && p.phase == "Running"; });
  ASSERT_TRUE(placed) << "tried again once the taint is gone";
  EXPECT_EQ(placed->nodeName, "only");
  EXPECT_EQ(placed->unschedulableMessage, "");
}
