// The Kubernetes Event each move records once judged, as simcluster stored it, and what is counted
// into the metrics; recording that fails is one log line and leaves the move as it was.
#include <boost/json.hpp>

#include "followed_fixture.hpp"
#include "metrics/service_metrics.hpp"

using namespace std::chrono_literals;
using simcluster::Fault;
using simcluster::SimPod;

namespace {
std::string at(const boost::json::object& o, std::initializer_list<const char*> path) {
  const boost::json::value* v = nullptr;
  const boost::json::object* cur = &o;
  for (const char* key : path) {
    v = cur->if_contains(key);
    if (!v) return "<missing>";
    if (v->is_object()) cur = &v->as_object();
  }
  return v->is_string() ? std::string(v->as_string()) : boost::json::serialize(*v);
}

double valueOf(evenkeel::metrics::CounterFamily& f, std::initializer_list<std::string_view> labels = {}) {
  return static_cast<double>(evenkeel::metrics::series(f, labels).value.load());
}
}  // namespace

TEST_F(Followed, EachMoveRecordsAnEventByHowItWent) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* replacementNode;  // added between the passes; nullptr: none
    const char* type;
    const char* reason;
    const char* noteEnd;  // what the note says after where from and where to
    const char* outcome;  // the labels the move is counted under
    const char* effect;
  } cases[] = {
      {"helped", [this] { addLoad({owned("web-1")}); }, "worker-2", "Normal", "Moved",
       "; replacement web-2 runs on worker-2; CPU worker-1 90% -> 89%, worker-2 30% -> 31%: helped", "timed_out",
       "helped"},
      {"made worse",
       [this] {
         addLoad({owned("web-1")});
       },  // web-2 lands on worker-3 and takes it over the threshold
       "worker-3*", "Warning", "MoveMadeWorse", " (not the target); CPU worker-1 90% -> 89%, worker-3 45% -> 85%: made it worse",
       "timed_out", "madeWorse"},
      {"never seen", [this] { addLoad({SimPod{.ns = "shop", .name = "web-1"}}); }, nullptr, "Warning",
       "ReplacementTimedOut", "; replacement not seen yet: no new pod of its owner was bound within 300ms and a pass",
       "timed_out", "unknown"},
      {"uncordon failed",
       [this] {
         addLoad({owned("web-1")});
         // The cordon's write goes through; every later write of the node is refused.
         server->addFault({.method = "PUT", .pathPrefix = "/api/v1/nodes/worker-1", .skip = 1, .status = 403,
                           .message = "nodes \"worker-1\" is forbidden: injected", .times = -1});
       },
       "worker-2", "Warning", "UncordonFailed", "; worker-1 stays cordoned: failed to uncordon node worker-1 after retries",
       "timed_out", "helped"},
  };
  auto& m = evenkeel::metrics::serviceMetrics();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    noRecreation();
    c.arrange();
    double counted = valueOf(m.moves, {c.outcome, c.effect});
    double uncordonFailures = valueOf(m.uncordonFailures), moved = valueOf(m.passes, {"moved"});
    double offWorker1 = valueOf(m.movesFromNode, {"worker-1"});
    followedPass(300ms);
    EXPECT_EQ(valueOf(m.passes, {"moved"}) - moved, 1);
    EXPECT_EQ(valueOf(m.movesFromNode, {"worker-1"}) - offWorker1, 1);  // counted when moved, not when judged
    EXPECT_TRUE(cluster->events().all().empty());  // the Event waits for the verdict
    if (c.replacementNode) {
      std::string node = c.replacementNode;
      bool heavy = node.ends_with('*');
      if (heavy) node.pop_back();
      addReplacement("web-2", node);
      if (heavy) cluster->mutate([&](auto& nodes, auto&) { nodes[node].baseCPUMilli += 390; });
    }
    followedPass(300ms);
    auto events = cluster->events().all();
    ASSERT_EQ(events.size(), 1u);
    const auto& e = events[0];
    EXPECT_EQ(at(e, {"type"}), c.type);
    EXPECT_EQ(at(e, {"reason"}), c.reason);
    EXPECT_EQ(at(e, {"action"}), "Move");
    EXPECT_EQ(at(e, {"regarding", "kind"}), "Pod");
    EXPECT_EQ(at(e, {"regarding", "namespace"}), "shop");
    EXPECT_EQ(at(e, {"regarding", "name"}), "web-1");
    EXPECT_EQ(at(e, {"related", "kind"}), "Node");
    EXPECT_EQ(at(e, {"related", "name"}), "worker-1");
    EXPECT_EQ(at(e, {"reportingController"}), "evenkeel");
    EXPECT_NE(at(e, {"reportingInstance"}), "<missing>");
    EXPECT_TRUE(at(e, {"metadata", "name"}).starts_with("web-1."));
    std::string note = at(e, {"note"});
    EXPECT_TRUE(note.starts_with("Moved off worker-1 (CPU 90%, over the 80% threshold) towards worker-2")) << note;
    EXPECT_TRUE(note.ends_with(c.noteEnd)) << note;
    EXPECT_EQ(valueOf(m.moves, {c.outcome, c.effect}) - counted, 1);
    EXPECT_EQ(valueOf(m.uncordonFailures) - uncordonFailures, std::string(c.reason) == "UncordonFailed" ? 1 : 0);
  }
}

TEST_F(Followed, AFailedEventIsOneLogLineAndTheMoveStands) {
  addLoad({SimPod{.ns = "shop", .name = "web-1"}});
  server->addFault({.method = "POST", .pathPrefix = "/apis/events.k8s.io/", .status = 403,
                    .message = "events.events.k8s.io is forbidden: injected"});
  double failures = valueOf(evenkeel::metrics::serviceMetrics().eventRecordFailures);
  followedPass(100ms);
  followedPass(100ms);
  EXPECT_EQ(log.count("Failed to record event for pod shop/web-1 events.events.k8s.io is forbidden: injected"), 1u);
  EXPECT_EQ(bus->History().size(), 1u);
  EXPECT_FALSE(cluster->node("worker-1")->unschedulable);
  EXPECT_TRUE(cluster->events().all().empty());
  EXPECT_EQ(valueOf(evenkeel::metrics::serviceMetrics().eventRecordFailures) - failures, 1);
}

TEST_F(Balance, PassOutcomesAndTheNodesOfTheLastPass) {
  auto& m = evenkeel::metrics::serviceMetrics();
  double none = valueOf(m.passes, {"noMovablePod"});
  addLoad({SimPod{.ns = "kube-system", .name = "dns"}});
  cluster->mutate([](auto& nodes, auto&) { nodes["worker-3"].unschedulable = true; });
  const double began = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  pass();
  EXPECT_EQ(valueOf(m.passes, {"noMovablePod"}) - none, 1);
  EXPECT_GE(evenkeel::metrics::series(m.lastPassEnd).value.load(), began);
  std::string scrape = evenkeel::metrics::renderServiceMetrics();
  for (const char* want : {"evenkeel_node_cpu_utilization_ratio{node=\"worker-1\"} 0.9\n",
                           "evenkeel_node_cpu_utilization_ratio{node=\"worker-2\"} 0.3\n",
                           "evenkeel_node_class{node=\"worker-1\",class=\"overloaded\"} 1\n",
                           "evenkeel_node_class{node=\"worker-1\",class=\"underloaded\"} 0\n",
                           "evenkeel_node_class{node=\"worker-2\",class=\"overloaded\"} 0\n",
                           "evenkeel_node_class{node=\"worker-2\",class=\"underloaded\"} 1\n",
                           "evenkeel_node_class{node=\"worker-3\",class=\"underloaded\"} 1\n",
                           "evenkeel_nodes_cordoned 1\n",
                           // The pass's own thresholds (the fixture's 80 % and 50 %).
                           "evenkeel_overload_threshold_ratio{resource=\"cpu\"} 0.8\n",
                           "evenkeel_underload_threshold_ratio{resource=\"cpu\"} 0.5\n"}) {
    EXPECT_NE(scrape.find(want), std::string::npos) << want;
  }
  double failed = valueOf(m.passes, {"noMetrics"});
  server->addFault({.pathPrefix = "/apis/metrics.k8s.io/", .status = 404, .rawBody = "404 page not found\n"});
  pass();
  EXPECT_EQ(valueOf(m.passes, {"noMetrics"}) - failed, 1);
}
