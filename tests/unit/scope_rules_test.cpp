#include "balance/scope_rules.hpp"

#include <gtest/gtest.h>

#include "../log_capture.hpp"
#include "balance/candidate_order.hpp"

using namespace evenkeel;

namespace {

LabelSelector selector(const char* text) { return *parseLabelSelector(text); }

Pod pod(const char* ns, const char* name) {
  return Pod{.Namespace = ns, .Name = name, .Phase = "Running", .Owners = {{.Kind = "ReplicaSet", .UID = "rs"}}};
}

// Which count a pod lands in, or "" when it may move.
std::string keptBy(const Scope& s, const Pod& p) {
  SkipCounts counts;
  openScopeCounts(s, counts.Scope);
  auto before = scopeSkipsByRule(counts.Scope);
  if (!keptInPlace(s, p, counts.Scope)) return "";
  auto after = scopeSkipsByRule(counts.Scope);
  for (size_t i = 0; i < after.size(); ++i) {
    if (i >= before.size() || after[i].second != before[i].second) return std::string(after[i].first);
  }
  return "?";
}

}  // namespace

TEST(ScopeRules, EachRuleKeepsItsPodsInPlace) {
  Scope none;
  Scope namespaces{.Namespaces = {"shop", "db"}};
  Scope excluded{.ExcludeNamespaces = {"db"}};
  Scope selected{.PodSelector = selector("app=web,tier!=db,env in (prod,stage),!legacy")};
  Scope priority{.PriorityThreshold = 1000};
  Scope storage{.SkipLocalStorage = true, .SkipPVC = true};
  Scope annotated{.RespectMoveAnnotation = true};
  Scope annotatedNamespaces{.Namespaces = {"shop", "db"}, .RespectMoveAnnotation = true};

  Pod web = pod("shop", "web");
  web.Labels = {{"app", "web"}, {"env", "prod"}};
  Pod legacy = web;
  legacy.Labels.emplace_back("legacy", "yes");
  Pod unlabelled = pod("shop", "bare");
  Pod atThreshold = pod("shop", "p");
  atThreshold.Priority = 1000;
  Pod below = pod("shop", "q");
  below.Priority = 999;
  Pod noPriority = pod("shop", "r");
  Pod cache = pod("shop", "cache");
  cache.EmptyDir = true;
  Pod claim = pod("shop", "claim");
  claim.PersistentClaim = true;
  Pod never = web;
  never.MoveNever = true;

  struct Case {
    const char* name;
    const Scope& scope;
    const Pod& pod;
    std::string keptBy;
  } cases[] = {
      {"nothingSetMovesAll", none, cache, ""},
      {"annotationIgnoredUnlessAsked", none, never, ""},
      {"annotationIgnoredByTheOtherRules", namespaces, never, ""},
      {"annotationRespected", annotated, never, "moveAnnotation"},
      {"annotationBeforeTheOtherRules", annotatedNamespaces, never, "moveAnnotation"},
      {"inTheNamespaces", namespaces, web, ""},
      {"outsideTheNamespaces", namespaces, pod("default", "x"), "namespace"},
      {"namespaceComparedWhole", namespaces, pod("shop2", "x"), "namespace"},
      {"excluded", excluded, pod("db", "x"), "excludedNamespace"},
      {"notExcluded", excluded, web, ""},
      {"selected", selected, web, ""},
      {"selectorNotIn", selected, legacy, "podSelector"},
      {"noLabels", selected, unlabelled, "podSelector"},
      {"priorityAtThresholdStays", priority, atThreshold, "priority"},
      {"priorityBelowMoves", priority, below, ""},
      {"noPriorityIsZero", priority, noPriority, ""},
      {"emptyDir", storage, cache, "localStorage"},
      {"claim", storage, claim, "persistentVolumeClaim"},
  };
  LogCapture log;
  for (const auto& c : cases) EXPECT_EQ(keptBy(c.scope, c.pod), c.keptBy) << c.name;
  EXPECT_EQ(log.count("Skipping pod shop/web (evenkeel.io/move: never)"), 2);
  EXPECT_EQ(log.count("Skipping pod shop/p (priority 1000, at or above 1000)"), 1);
  EXPECT_EQ(log.count("Skipping pod shop/cache (uses emptyDir)"), 1);
  EXPECT_EQ(log.count("Skipping pod shop/claim (uses persistentVolumeClaim)"), 1);
  EXPECT_EQ(log.all().size(), 5u) << "namespaces and selectors pass over silently";
}

TEST(ScopeRules, CountsExistOnlyForTheRulesSet) {
  SkipCounts counts;
  openScopeCounts(Scope{}, counts.Scope);
  EXPECT_TRUE(scopeSkipsByRule(counts.Scope).empty());
  Pod never = pod("a", "b");
  never.MoveNever = true;
  keptInPlace(Scope{}, never, counts.Scope);
  EXPECT_TRUE(scopeSkipsByRule(counts.Scope).empty()) << "the annotation counts only when respected";
  keptInPlace(Scope{.RespectMoveAnnotation = true}, never, counts.Scope);
  ASSERT_EQ(scopeSkipsByRule(counts.Scope).size(), 1u);
  EXPECT_EQ(scopeSkipsByRule(counts.Scope)[0], (std::pair<std::string_view, int64_t>{"moveAnnotation", 1}));

  SkipCounts some;
  openScopeCounts(Scope{.SkipPVC = true}, some.Scope);
  std::vector<std::pair<std::string_view, int64_t>> want = {{"persistentVolumeClaim", 0}};
  EXPECT_EQ(scopeSkipsByRule(some.Scope), want);
  SkipCounts both;
  openScopeCounts(Scope{.SkipPVC = true, .RespectMoveAnnotation = true}, both.Scope);
  want = {{"moveAnnotation", 0}, {"persistentVolumeClaim", 0}};
  EXPECT_EQ(scopeSkipsByRule(both.Scope), want);
}

// The rules every pass applies come first: a host-path pod with an emptyDir is a host-path skip.
TEST(ScopeRules, ComeAfterThePassesOwnRulesAndBeforeTheGuardRails) {
  Pod both = pod("shop", "both");
  both.HostPath = both.EmptyDir = true;
  Pod system = pod("kube-system", "dns");
  Pod cache = pod("shop", "cache");
  cache.EmptyDir = true;
  cache.Owners.clear();
  Pod ok = pod("shop", "ok");
  std::vector<Pod> pods = {both, system, cache, ok};

  GuardRails guards{.SkipUnownedPods = true};
  RecentMoves recent;
  SkipCounts skipped;
  Scope scope{.Namespaces = {"kube-system", "shop"}, .SkipLocalStorage = true};
  openScopeCounts(scope, skipped.Scope);
  LogCapture log;
  auto order = firstListed(PodRules{.guards = guards, .recent = recent, .skipped = skipped, .scope = scope});
  NodeLoad source{.Name = "n"};
  order->begin(source, pods);
  auto c = order->next();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->pod->Name, "ok");
  EXPECT_EQ(skipped.HostPath, 1);
  EXPECT_EQ(skipped.SystemNamespace, 1) << "kube-system stays excluded even when named";
  EXPECT_EQ(skipped.Scope.LocalStorage, 1);
  EXPECT_EQ(skipped.NoOwner, 0) << "kept in place by scope before a guard rail looks";
}

TEST(ScopeRules, NodesOutsideTheSelectorAreNotBalanced) {
  CpuAndMemoryByNode usage = {{"gpu-1", {900, 100}}, {"cpu-1", {100, 100}}, {"cpu-2", {950, 100}}, {"cpu-3", {200, 100}}};
  std::vector<NodeAmounts> list = {
      {.Name = "gpu-1", .CPUMilli = 1000, .MemoryBytes = 1 << 30},
      {.Name = "cpu-1", .CPUMilli = 1000, .MemoryBytes = 1 << 30},
      {.Name = "cpu-2", .CPUMilli = 1000, .MemoryBytes = 1 << 30},
      {.Name = "cpu-3", .CPUMilli = 1000, .MemoryBytes = 1 << 30}};
  std::vector<ObjectLabels> labels = {{{"pool", "gpu"}}, {{"pool", "general"}}, {{"pool", "general"}}, {}};
  struct Case {
    const char* selector;
    std::vector<std::string> over, under;
    int64_t left;
  } cases[] = {
      {"pool=general", {"cpu-2"}, {"cpu-1"}, 2},
      {"pool in (gpu)", {"gpu-1"}, {}, 3},  // a pool of one node: nowhere to move to
      {"pool", {"gpu-1", "cpu-2"}, {"cpu-1"}, 1},
      {"!pool", {}, {"cpu-3"}, 3},
  };
  for (const auto& c : cases) {
    NodeTable table(usage, list);
    Scope scope{.NodeSelector = selector(c.selector)};
    SkipCounts::Scoped counts;
    openScopeCounts(scope, counts);
    leaveOutsidePool(scope, list, labels, table, counts);
    Classification classes = table.classify(80, 50);
    std::sort(classes.overloaded.begin(), classes.overloaded.end());
    std::sort(classes.underloaded.begin(), classes.underloaded.end());
    auto sorted = [](std::vector<std::string> v) { return std::sort(v.begin(), v.end()), v; };
    EXPECT_EQ(classes.overloaded, sorted(c.over)) << c.selector;
    EXPECT_EQ(classes.underloaded, sorted(c.under)) << c.selector;
    EXPECT_EQ(counts.NodeSelector, c.left) << c.selector;
    for (const auto& n : table.rows()) {
      if (n.NotBalanced) {
        EXPECT_EQ(n.Class, NodeClass::Neither) << n.Name;
      }
    }
  }
}
