// SOFT_TAINT and PLACEMENT: the taint patch, the guarded set, the soft-tainted set, the decoders
// of taints and tolerations, and the settings.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "balance/placement_guard.hpp"
#include "balance/soft_taint.hpp"
#include "metrics/service_metrics.hpp"
#include "page/report_json.hpp"
#include "text/json_writer.hpp"
#include "cluster/list_decoders.hpp"
#include "cluster/node_taints.hpp"
#include "cluster/pod_watch.hpp"
#include "../log_capture.hpp"
#include "../scoped_env.hpp"
#include "settings/placement.hpp"

using namespace evenkeel;

namespace {

constexpr const char* other = R"({"key":"dedicated","value":"db","effect":"NoSchedule"})";
constexpr const char* late = R"({"key":"node.kubernetes.io/unreachable","effect":"NoExecute","timeAdded":"2026-12-01T10:00:00Z"})";
constexpr const char* soft = R"({"key":"evenkeel.io/overloaded","value":"true","effect":"PreferNoSchedule"})";
constexpr const char* strict = R"({"key":"evenkeel.io/overloaded","value":"true","effect":"NoSchedule"})";

boost::json::value nodeWith(std::vector<const char*> taints, const char* mark) {
  std::string list;
  for (auto* t : taints) list += (list.empty() ? "" : ",") + std::string(t);
  std::string notes = mark ? fmt::format(R"(,"annotations":{{"evenkeel.io/tainted-by":"{}"}})", mark) : "";
  return boost::json::parse(fmt::format(R"({{"metadata":{{"name":"n1","resourceVersion":"41"{}}},"spec":{{"taints":[{}]}}}})",
                                        notes, list));
}

}  // namespace

TEST(TaintPatch, OtherTaintsKeptInOrderAndOurMarkRespected) {
  const std::string mine = "evenkeel/ops";
  struct Case {
    const char* name;
    std::vector<const char*> taints;
    const char* mark;  // on the node; nullptr: none
    TaintAsk ask;
    TaintWrite want;
    const char* patch;  // the merge patch written, when Written
  } cases[] = {
      {"on, others kept as read", {other, late}, nullptr, {preferNoSchedule, true, mine}, TaintWrite::Written,
       R"({"metadata":{"resourceVersion":"41","annotations":{"evenkeel.io/tainted-by":"evenkeel/ops"}},"spec":{"taints":[{"key":"dedicated","value":"db","effect":"NoSchedule"},{"key":"node.kubernetes.io/unreachable","effect":"NoExecute","timeAdded":"2026-12-01T10:00:00Z"},{"key":"evenkeel.io/overloaded","value":"true","effect":"PreferNoSchedule"}]}})"},
      {"on, already there: nothing", {soft}, "evenkeel/ops", {preferNoSchedule, true, mine}, TaintWrite::Unchanged, ""},
      {"on, the other effect beside ours", {soft, other}, "evenkeel/ops", {noSchedule, true, mine}, TaintWrite::Written,
       R"({"metadata":{"resourceVersion":"41"},"spec":{"taints":[{"key":"evenkeel.io/overloaded","value":"true","effect":"PreferNoSchedule"},{"key":"dedicated","value":"db","effect":"NoSchedule"},{"key":"evenkeel.io/overloaded","value":"true","effect":"NoSchedule"}]}})"},
      {"off, the mark goes with the last", {other, soft, late}, "evenkeel/ops", {preferNoSchedule, false, mine}, TaintWrite::Written,
       R"({"metadata":{"resourceVersion":"41","annotations":{"evenkeel.io/tainted-by":null}},"spec":{"taints":[{"key":"dedicated","value":"db","effect":"NoSchedule"},{"key":"node.kubernetes.io/unreachable","effect":"NoExecute","timeAdded":"2026-12-01T10:00:00Z"}]}})"},
      {"off, one of two: the mark stays", {soft, strict}, "evenkeel/ops", {noSchedule, false, mine}, TaintWrite::Written,
       R"({"metadata":{"resourceVersion":"41"},"spec":{"taints":[{"key":"evenkeel.io/overloaded","value":"true","effect":"PreferNoSchedule"}]}})"},
      {"off, the only taint: the list goes", {soft}, "evenkeel/ops", {preferNoSchedule, false, mine}, TaintWrite::Written,
       R"({"metadata":{"resourceVersion":"41","annotations":{"evenkeel.io/tainted-by":null}},"spec":{"taints":null}})"},
      {"off, not there", {other}, nullptr, {preferNoSchedule, false, mine}, TaintWrite::Unchanged, ""},
      {"off, another installation's", {soft}, "evenkeel/staging", {preferNoSchedule, false, mine}, TaintWrite::NotOurs, ""},
      {"off, unmarked: somebody's own", {soft}, nullptr, {preferNoSchedule, false, mine}, TaintWrite::NotOurs, ""},
      {"on, another installation's there", {soft}, "evenkeel/staging", {preferNoSchedule, true, mine}, TaintWrite::NotOurs, ""},
      {"on, beside another's taint of our key", {strict}, "evenkeel/staging", {preferNoSchedule, true, mine}, TaintWrite::NotOurs, ""},
      {"without marks any is ours", {soft}, "evenkeel/staging", {preferNoSchedule, false, ""}, TaintWrite::Written,
       R"({"metadata":{"resourceVersion":"41","annotations":{"evenkeel.io/tainted-by":null}},"spec":{"taints":null}})"},
  };
  for (const auto& c : cases) {
    TaintPatch p = taintPatchFor(nodeWith(c.taints, c.mark), c.ask);
    EXPECT_EQ(p.outcome, c.want) << c.name;
    if (c.want == TaintWrite::Written) {
      EXPECT_EQ(boost::json::parse(p.body), boost::json::parse(c.patch)) << c.name;
    }
  }
  // A node without a spec or taints at all.
  auto bare = taintPatchFor(boost::json::parse(R"({"metadata":{"resourceVersion":"7"}})"), {preferNoSchedule, true, mine});
  ASSERT_EQ(bare.outcome, TaintWrite::Written);
  EXPECT_NE(bare.body.find(R"("taints":[{"key":"evenkeel.io/overloaded")"), std::string::npos);
}

namespace {

NodeLoad row(std::string name, int64_t used, int64_t capacity, bool cordoned = false, bool metrics = true) {
  return NodeLoad{.Name = std::move(name), .Usage = {used, 0}, .Capacity = {capacity, 0}, .HasMetrics = metrics,
                  .HasCapacity = capacity > 0, .CPUPercent = capacity > 0 ? used * 100 / capacity : 0, .Cordoned = cordoned};
}

}  // namespace

TEST(GuardedNodes, WhereThePodWouldGoOverTheThresholdHottestFirst) {
  const std::vector<NodeLoad> rows = {
      row("src", 3800, 4000), row("target", 3500, 4000), row("hot", 3600, 4000),   // 90 %
      row("edge", 3000, 4000),                                                     // 75 %: 80 % with 200m, not above
      row("warm", 3050, 4000),                                                     // 76 %: 81 % with 200m
      row("cold", 400, 4000), row("cordoned", 3900, 4000, true), row("blind", 3900, 4000, false, false),
      row("nocap", 10, 0), row("hot2", 3600, 4000)};
  struct Case {
    int64_t pod;
    size_t max;
    std::vector<std::string> want;
    int64_t notGuarded;
  } cases[] = {
      {200, 100, {"hot", "hot2", "warm"}, 0},
      {0, 100, {"hot", "hot2"}, 0},           // only those over already
      {3700, 100, {"hot", "hot2", "warm", "edge", "cold"}, 0},
      {200, 2, {"hot", "hot2"}, 1},           // the hottest within the limit, the rest counted
      {INT64_MAX, 1, {"cold"}, 4},            // saturates instead of wrapping (all at the top, by name)
  };
  for (const auto& c : cases) {
    GuardedSet got = guardedNodes(rows, c.pod, 80, "src", "target", c.max);
    EXPECT_EQ(got.Nodes, c.want) << c.pod << " " << c.max;
    EXPECT_EQ(got.NotGuarded, c.notGuarded) << c.pod << " " << c.max;
  }
}

TEST(SoftTaintNodes, OverloadedUncordonedHottestFirstWithinTheShare) {
  std::vector<NodeAmounts> list;
  CpuAndMemoryByNode usage;
  struct N {
    const char* name;
    int64_t used;
    bool cordoned;
  } ns[] = {{"a", 900, false}, {"b", 950, false}, {"c", 850, true}, {"d", 100, false}, {"e", 820, false}, {"f", 100, false}};
  for (const auto& n : ns) {
    list.push_back(NodeAmounts{.Name = n.name, .CPUMilli = 1000, .MemoryBytes = 1 << 30, .Unschedulable = n.cordoned});
    usage[n.name] = {n.used, 1};
  }
  NodeTable table(usage, list);
  Classification classes = table.classify(80, 50);
  struct Case {
    int64_t percent;
    std::vector<std::string> want;
  } cases[] = {{100, {"b", "a", "e"}}, {50, {"b", "a"}}, {40, {"b", "a"}}, {20, {"b"}}, {19, {}}, {0, {}}};
  for (const auto& c : cases) EXPECT_EQ(softTaintNodes(table, classes.overloaded, c.percent), c.want) << c.percent;
}

TEST(TaintDecoders, NodeTaintsAndMarkPodTolerationsInListsAndWatch) {
  auto nodes = decodeNodeList(
      R"({"items":[{"metadata":{"name":"n1","annotations":{"evenkeel.io/tainted-by":"evenkeel/ops"}},"spec":{"taints":[)"
      R"({"key":"dedicated","value":"db","effect":"NoSchedule"},{"key":"evenkeel.io/overloaded","value":"true","effect":"PreferNoSchedule","timeAdded":null}]},)"
      R"("status":{"capacity":{"cpu":"4","memory":"1Gi"}}},{"metadata":{"name":"n2"},"spec":{"taints":null},"status":{"capacity":{"cpu":"2"}}}]})");
  ASSERT_TRUE(nodes) << nodes.error().Message;
  ASSERT_EQ(nodes->size(), 2u);
  EXPECT_EQ((*nodes)[0].TaintedBy, "evenkeel/ops");
  ASSERT_EQ((*nodes)[0].Taints.size(), 2u);
  EXPECT_EQ((*nodes)[0].Taints[1].Key, overloadTaintKey);
  EXPECT_EQ((*nodes)[0].Taints[1].Effect, preferNoSchedule);
  EXPECT_EQ((*nodes)[0].Taints[0].Value, "db");
  EXPECT_TRUE((*nodes)[1].Taints.empty());
  EXPECT_EQ((*nodes)[1].CPUMilli, 2000);

  const char* pod = R"({"metadata":{"name":"p","namespace":"shop"},"spec":{"nodeName":"n1","tolerations":[)"
                    R"({"key":"evenkeel.io/overloaded","operator":"Exists"},{"operator":"Exists","effect":"NoSchedule"}]},"status":{"phase":"Running"}})";
  std::vector<Pod> pods;
  ASSERT_TRUE(decodePodList(fmt::format(R"({{"items":[{}]}})", pod), [&](Pod&& p) { pods.push_back(std::move(p)); }, false, false, false, true));
  ASSERT_TRUE(decodePodList(fmt::format(R"({{"items":[{}]}})", pod), [&](Pod&& p) { EXPECT_TRUE(p.Tolerations.empty()); }));
  auto watched = decodeWatchLine(fmt::format(R"({{"type":"ADDED","object":{}}})", pod));
  ASSERT_TRUE(watched);
  for (const Pod* p : {&pods.at(0), &watched->pod}) {
    ASSERT_EQ(p->Tolerations.size(), 2u);
    EXPECT_EQ(p->Tolerations[0].Key, overloadTaintKey);
    EXPECT_EQ(p->Tolerations[0].Operator, "Exists");
    EXPECT_EQ(p->Tolerations[1].Key, "");
    EXPECT_EQ(p->Tolerations[1].Effect, "NoSchedule");
    EXPECT_EQ(p->NodeName, "n1");
  }
}

TEST(PlacementSettings, DefaultsOffSpellingsAndWarnings) {
  static const char* const names[] = {"SOFT_TAINT", "SOFT_TAINT_MAX_PERCENT", "PLACEMENT", "PLACEMENT_STRICT_TIMEOUT",
                                      "PLACEMENT_MAX_NODES"};
  struct Case {
    std::initializer_list<std::pair<const char*, const char*>> env;
    std::vector<std::string> log;
  } cases[] = {
      {{}, {}},
      {{{"PLACEMENT", "none"}, {"SOFT_TAINT", "false"}}, {}},
      {{{"SOFT_TAINT", "true"}}, {"SOFT_TAINT                 = true", "SOFT_TAINT_MAX_PERCENT     = 50%"}},
      {{{"SOFT_TAINT", "1"}, {"SOFT_TAINT_MAX_PERCENT", "101"}},
       {"Invalid SOFT_TAINT_MAX_PERCENT: 101, using default 50", "SOFT_TAINT                 = true", "SOFT_TAINT_MAX_PERCENT     = 50%"}},
      {{{"PLACEMENT", "guard"}}, {"PLACEMENT                  = guard", "PLACEMENT_MAX_NODES        = 100"}},
      {{{"PLACEMENT", "guard-strict"}, {"PLACEMENT_STRICT_TIMEOUT", "3"}, {"PLACEMENT_MAX_NODES", "0"}},
       {"Invalid PLACEMENT_MAX_NODES: 0, using default 100", "PLACEMENT                  = guard-strict",
        "PLACEMENT_STRICT_TIMEOUT   = 3s", "PLACEMENT_MAX_NODES        = 100"}},
      {{{"PLACEMENT", "Guard"}}, {"Invalid PLACEMENT: Guard, using default none"}},
  };
  for (const auto& c : cases) {
    ScopedEnv env(names, c.env);
    LogCapture log;
    PlacementSettings p = readPlacement();
    logPlacement(p);
    EXPECT_EQ(log.all(), c.log);
  }
}

// The node's taint and the move's guard in the report's JSON only when there is one; the metrics
// families only once an option has counted something.
TEST(PlacementReport, TaintAndGuardShownOnlyWhenThereAndCountedInTheMetrics) {
  auto json = [](auto&& value) {
    std::string out;
    JsonWriter w(out);
    writeJson(w, value);
    return boost::json::parse(out).as_object();
  };
  NodeLoad plain{.Name = "n1"};
  EXPECT_FALSE(json(plain).contains("taint"));
  NodeLoad tainted{.Name = "n2", .Taint = preferNoSchedule};
  EXPECT_EQ(json(tainted)["taint"], "PreferNoSchedule");

  MoveRecord unguarded;
  EXPECT_FALSE(json(unguarded).contains("placementGuard"));
  MoveRecord guarded;
  guarded.Guard = GuardRecord{.Effect = noSchedule, .Nodes = {"hot", "warm"}, .NotGuarded = 3, .BoundNode = "cold",
                              .HeldFor = std::chrono::milliseconds(1250)};
  EXPECT_EQ(boost::json::serialize(json(guarded)["placementGuard"]),
            R"({"effect":"NoSchedule","nodes":["hot","warm"],"notGuarded":3,"failed":0,"boundOn":"cold","strictTimedOut":false,"heldMs":1250})");

  EXPECT_EQ(metrics::renderServiceMetrics().find("evenkeel_taint_writes_total"), std::string::npos);
  metrics::recordTaintWrite(preferNoSchedule, true);
  metrics::recordGuardedNodes(2);
  std::string text = metrics::renderServiceMetrics();
  EXPECT_NE(text.find(R"(evenkeel_taint_writes_total{effect="PreferNoSchedule",change="on"} 1)"), std::string::npos) << text;
  EXPECT_NE(text.find("evenkeel_guarded_nodes_count 1"), std::string::npos);
}
