// The plan of several moves: one move per source and per target, the owner and namespace limits,
// the cordon cap, and no target's headroom aimed at twice.
#include "balance/planner.hpp"

#include <gtest/gtest.h>

#include <map>

#include "balance/eligibility.hpp"

using namespace evenkeel;

namespace {

constexpr int64_t MiB = 1024 * 1024;

Pod pod(const std::string& ns, const std::string& name, const std::string& owner) {
  return Pod{.Namespace = ns, .Name = name, .UID = name + "-uid", .Phase = "Running", .Owners = {{"ReplicaSet", owner}}};
}

// Four hot nodes (95, 92, 90 and 88 % of 4 cores) and three cold ones (10, 20 and 30 %).
struct Cluster {
  CpuAndMemoryByNode usage{{"hot-1", {3800, 0}}, {"hot-2", {3680, 0}}, {"hot-3", {3600, 0}}, {"hot-4", {3520, 0}},
                           {"cold-1", {400, 0}}, {"cold-2", {800, 0}},  {"cold-3", {1200, 0}}};
  std::vector<NodeAmounts> listed;
  Classification classes{{"hot-1", "hot-2", "hot-3", "hot-4"}, {"cold-1", "cold-2", "cold-3"}};
  std::map<std::string, std::vector<Pod>> pods;

  Cluster() {
    for (const auto& [name, _] : usage) listed.push_back({name, 4000, 1000 * MiB});
  }
};

struct Planned {
  std::string pod, source, target;
  bool operator==(const Planned&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Planned& p) { return os << p.pod << ":" << p.source << "->" << p.target; }

std::vector<Planned> plan(Cluster& c, const MoveLimits& limits, size_t room, bool effective = false,
                          const std::unordered_map<std::string, int64_t>& podCPU = {}) {
  const NodeTable nodes(c.usage, c.listed);
  const GuardRails guards;
  const RecentMoves recent;
  SkipCounts skipped;
  PodRules rules{.guards = guards, .recent = recent, .skipped = skipped};
  auto order = effective ? byEffect(rules, podCPU, nullptr, 80) : firstListed(rules);
  PlanLookups lookups{
      .podsOf = [&](const NodeLoad& n) -> const std::vector<Pod>* {
        auto it = c.pods.find(n.Name);
        return it == c.pods.end() ? nullptr : &it->second;
      },
      .targetAmong = [&](const Pod&, const std::vector<std::string>& targets) { return pickTargetNode(targets, nodes); },
      .podCPU = &podCPU};
  std::vector<Planned> got;
  for (const auto& m : planMoves(*order, nodes, c.classes, c.classes.underloaded, limits, room, lookups)) {
    got.push_back({m.pod->Name, m.source, m.target});
    if (effective) {
      EXPECT_LE(m.targetPercentAfter, 80) << m.pod->Name;
    }
  }
  return got;
}

}  // namespace

TEST(Planner, LimitsPerNodeOwnerAndNamespace) {
  struct Case {
    const char* what;
    MoveLimits limits;
    size_t room;
    std::vector<Planned> want;
  } cases[] = {
      {"one per source, one per target: the targets run out first, least loaded first",
       {.MaxMovesPerPass = 10},
       10,
       {{"a1", "hot-1", "cold-1"}, {"b2", "hot-2", "cold-2"}, {"c1", "hot-3", "cold-3"}}},
      {"at most MAX_MOVES_PER_PASS", {.MaxMovesPerPass = 2}, 10, {{"a1", "hot-1", "cold-1"}, {"b2", "hot-2", "cold-2"}}},
      {"the cordon cap's room", {.MaxMovesPerPass = 10}, 1, {{"a1", "hot-1", "cold-1"}}},
      {"no room: nothing", {.MaxMovesPerPass = 10}, 0, {}},
      {"two of an owner allowed",
       {.MaxMovesPerPass = 10, .MaxMovesPerOwner = 2},
       10,
       {{"a1", "hot-1", "cold-1"}, {"b1", "hot-2", "cold-2"}, {"c1", "hot-3", "cold-3"}}},
      {"one a namespace",
       {.MaxMovesPerPass = 10, .MaxMovesPerNamespace = 1},
       10,
       {{"a1", "hot-1", "cold-1"}, {"b2", "hot-2", "cold-2"}}},
  };
  for (const auto& c : cases) {
    Cluster cluster;
    // hot-1 and hot-2 each list a pod of owner "web" first.
    cluster.pods["hot-1"] = {pod("shop", "a1", "web"), pod("shop", "a2", "api")};
    cluster.pods["hot-2"] = {pod("shop", "b1", "web"), pod("blog", "b2", "blog")};
    cluster.pods["hot-3"] = {pod("shop", "c1", "cache")};
    EXPECT_EQ(plan(cluster, c.limits, c.room), c.want) << c.what;
  }
}

TEST(Planner, AnOwnersSecondPodWaitsForTheNextPass) {
  Cluster cluster;
  cluster.pods["hot-1"] = {pod("shop", "a1", "web")};
  cluster.pods["hot-2"] = {pod("shop", "b1", "web"), pod("shop", "b2", "api")};
  cluster.pods["hot-3"] = {pod("shop", "c1", "web")};  // nothing else on it: no move from hot-3
  EXPECT_EQ(plan(cluster, {.MaxMovesPerPass = 10}, 10),
            (std::vector<Planned>{{"a1", "hot-1", "cold-1"}, {"b2", "hot-2", "cold-2"}}));
  // A pod without an owner counts against no owner.
  cluster.pods["hot-1"] = {Pod{.Namespace = "shop", .Name = "bare1", .Phase = "Running"}};
  cluster.pods["hot-2"] = {Pod{.Namespace = "shop", .Name = "bare2", .Phase = "Running"}};
  cluster.pods.erase("hot-3");
  EXPECT_EQ(plan(cluster, {.MaxMovesPerPass = 10}, 10),
            (std::vector<Planned>{{"bare1", "hot-1", "cold-1"}, {"bare2", "hot-2", "cold-2"}}));
}

// By pod metrics each source's pods are weighed against the least-loaded target still free: the
// second source's pod that fits cold-1 alone is not aimed at cold-1 again.
TEST(Planner, EffectiveChoiceAimsEachSourceAtAFreeTarget) {
  Cluster cluster;
  cluster.usage = {{"hot-1", {3800, 0}}, {"hot-2", {3680, 0}}, {"cold-1", {400, 0}}, {"cold-2", {2800, 0}}};
  cluster.listed.clear();
  for (const auto& [name, _] : cluster.usage) cluster.listed.push_back({name, 4000, 1000 * MiB});
  cluster.classes = {{"hot-1", "hot-2"}, {"cold-1", "cold-2"}};
  cluster.pods["hot-1"] = {pod("shop", "a1", "web"), pod("shop", "a2", "api")};
  cluster.pods["hot-2"] = {pod("shop", "b1", "db"), pod("shop", "b2", "cache")};
  // cold-1 (400m) takes up to 2800m, cold-2 (2800m) up to 400m.
  const std::unordered_map<std::string, int64_t> podCPU{{"shop/a1", 700}, {"shop/a2", 2000}, {"shop/b1", 2000}, {"shop/b2", 350}};
  EXPECT_EQ(plan(cluster, {.MaxMovesPerPass = 10}, 10, true, podCPU),
            (std::vector<Planned>{{"a1", "hot-1", "cold-1"}, {"b2", "hot-2", "cold-2"}}));
}

TEST(Planner, CordonRoomIsAShareOfTheSchedulableNodesLessOurs) {
  CpuAndMemoryByNode usage;
  std::vector<NodeAmounts> listed;
  for (int i = 0; i < 25; ++i) {
    listed.push_back({"n" + std::to_string(i), 1000, 1000 * MiB, /*Unschedulable=*/i >= 20});
  }
  const NodeTable nodes(usage, listed);
  struct Case {
    int64_t percent;
    size_t kept, want;
  } cases[] = {{10, 0, 2}, {10, 1, 1}, {10, 2, 0}, {10, 5, 0}, {4, 0, 1}, {1, 0, 1}, {1, 1, 0}, {100, 0, 20}};
  for (const auto& c : cases) EXPECT_EQ(cordonRoom(nodes, c.percent, c.kept), c.want) << c.percent << "% kept " << c.kept;
}
