// A hostile or failing API server, one row per fault: the pass stays alive, says what happened in
// the lines below, records every move it made, leaves no node cordoned, and the next pass works.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "balance/custody.hpp"
#include "cluster/kube_events.hpp"
#include "cluster/pod_watch.hpp"
#include "balance_fixture.hpp"
#include "replica_process.hpp"
#include "measure/proc_status.hpp"

using namespace evenkeel;
using namespace std::chrono_literals;
using simcluster::Fault;

namespace {

struct Hostile {
  const char* name;
  std::function<void(simcluster::Server&, simcluster::Cluster&)> arrange;
  std::vector<std::string> lines;  // each appears exactly once (as a part of a line)
  const char* target;              // where the move goes; nullptr when nothing may move
  std::string absent = "";         // a part no line may have
  std::chrono::milliseconds respawn = 2s;
  const char* pod = "web-1";       // the pod moved
};

void fault(simcluster::Server& s, Fault f) { s.addFault(std::move(f)); }

const std::string hugeDigits(100000, '0');  // once 3.9 s a quantity

std::vector<Hostile> rows() {
  using K = Fault::Kind;
  return {
      {"endlessNodeList",
       [](auto& s, auto&) { fault(s, {.method = "GET", .pathPrefix = "/api/v1/nodes", .exact = true, .kind = K::Endless}); },
       {"Cut the answer to GET /api/v1/nodes: the list has more than 20000 items",
        "Failed to list nodes: the list has more than 20000 items"},
       nullptr},
      {"oversizedNode",
       [](auto& s, auto&) {
         fault(s, {.method = "GET", .pathPrefix = "/api/v1/nodes/worker-1", .exact = true, .kind = K::Endless});
       },
       {"Cut the answer to GET /api/v1/nodes/worker-1: the answer is longer than 16777216 bytes",
        "Failed to cordon node worker-1"},
       "worker-2", "", 2s, "web-2"},  // the walk goes on to the next pod
      {"blankTrickle",
       [](auto& s, auto&) {
         fault(s, {.method = "GET", .pathPrefix = "/api/v1/nodes", .exact = true, .kind = K::Trickle, .delay = 100ms});
       },
       {"Cut the answer to GET /api/v1/nodes: too slow: fewer than 1024 bytes other than blanks in 2 s",
        "Failed to list nodes: Get"},
       nullptr},
      {"longQuantities",
       [](auto&, auto& c) {
         c.mutate([](auto& nodes, auto&) {
           for (auto& [name, n] : nodes) n.cpuCapacity += "." + hugeDigits;
         });
       },
       {"Deleted pod web-1"},
       "worker-2",
       "ailed"},
      // The client sends a request again by itself when a reused connection closes unanswered.
      {"deleteAnswerLost",
       [](auto& s, auto&) { fault(s, {.method = "DELETE", .kind = K::Drop, .applied = true}); },
       {"Deleted pod web-1"},
       "worker-2",
       "ailed"},
      {"deleteAnswerLostTwice",
       [](auto& s, auto&) { fault(s, {.method = "DELETE", .kind = K::Drop, .times = 2, .applied = true}); },
       {"Sending DELETE /api/v1/namespaces/shop/pods/web-1 again", "Deleted pod web-1"},
       "worker-2",
       "ailed"},
      {"deleteDoneThen503",
       [](auto& s, auto&) {
         fault(s, {.method = "DELETE", .status = 503, .reason = "ServiceUnavailable", .retryAfter = 0, .applied = true});
       },
       {"Deleted pod web-1"},
       "worker-2",
       "ailed"},
      {"respawnTimeoutAtTheClocksEnd", [](auto&, auto&) {}, {"Deleted pod web-1"}, "worker-2", "timeout",
       std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(9223372036))},
      {"negativeCapacity",
       [](auto&, auto& c) { c.mutate([](auto& nodes, auto&) { nodes["worker-2"].cpuCapacity = "-4"; }); },
       {"Deleted pod web-1"},
       "worker-3"},
      // Interim answers that never end would hold the pass for ever: each one counts as bytes
      // for the stall rule.
      {"endlessInterimAnswers",
       [](auto& s, auto&) {
         fault(s, {.method = "GET", .pathPrefix = "/api/v1/nodes", .exact = true, .kind = K::Interim, .delay = 20ms});
       },
       {"Failed to list nodes: Get \"", "/api/v1/nodes\": net/http: too many 1xx informational responses"},
       nullptr},
      {"gzipBombNodeList",
       [](auto& s, auto&) { fault(s, {.method = "GET", .pathPrefix = "/api/v1/nodes", .exact = true, .kind = K::GzipBomb}); },
       {"Cut the answer to GET /api/v1/nodes: the answer inflates to more than 300 times its size",
        "Failed to list nodes: the answer inflates to more than 300 times its size"},
       nullptr},
      // Node metrics items of 10 kB reach the metrics list's own cap long before its item cap.
      {"largeNodeMetricsList",
       [](auto& s, auto&) {
         fault(s, {.method = "GET", .pathPrefix = "/apis/metrics.k8s.io/v1beta1/nodes", .exact = true, .kind = K::Endless,
                   .rawBody = R"({"metadata":{"name":"m","labels":{"filler":")" + std::string(10000, 'a') +
                              R"("}},"usage":{"cpu":"1","memory":"1"}})"});
       },
       {"Cut the answer to GET /apis/metrics.k8s.io/v1beta1/nodes: the answer is longer than 134217728 bytes",
        "Failed to get node metrics: the answer is longer than 134217728 bytes"},
       nullptr},
      // A node whose tree would cost far more than its text (small objects by the hundred thousand)
      // is refused at the tree's budget rather than read at twenty times its size.
      {"costlyNodeTree",
       [](auto& s, auto&) {
         std::string body = R"({"kind":"Node","apiVersion":"v1","metadata":{"name":"worker-1"},"x":[)";
         while (body.size() < (2u << 20)) body += R"({"a":0},)";
         body += R"({}],"spec":{}})";
         fault(s, {.method = "GET", .pathPrefix = "/api/v1/nodes/worker-1", .exact = true, .status = 200, .rawBody = body});
       },
       {"unable to decode the node \"worker-1\": the document takes more than 32 MiB to hold"},
       "worker-2", "", 2s, "web-2"},  // the walk goes on to the next pod
  };
}

class HostileApi : public Balance, public ::testing::WithParamInterface<Hostile> {
 protected:
  void SetUp() override {
    Balance::SetUp();
    addLoad({owned("web-1"), owned("web-2")});
  }
  std::string joined(size_t from = 0) {
    std::string all;
    auto lines = log.all();
    for (size_t i = from; i < lines.size(); ++i) all += lines[i] + "\n";
    return all;
  }
  size_t countWith(const std::string& part) {
    size_t n = 0;
    for (const auto& l : log.all()) n += l.find(part) != std::string::npos;
    return n;
  }
};

void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

}  // namespace

TEST_P(HostileApi, ThePassSurvivesSaysSoAndLeavesNothingBehind) {
  const Hostile& row = GetParam();
  row.arrange(*server, *cluster);
  pass(row.respawn);

  const std::string all = joined();
  for (const auto& part : row.lines) EXPECT_EQ(countWith(part), 1u) << part << "\n" << all;
  if (!row.absent.empty()) {
    EXPECT_EQ(all.find(row.absent), std::string::npos) << all;
  }
  auto history = bus->History();
  if (row.target) {
    ASSERT_EQ(history.size(), 1u) << all;
    EXPECT_EQ(history[0].Pod, row.pod);
    EXPECT_EQ(history[0].ToNode, row.target);
    EXPECT_EQ(cluster->deletedPods(), std::vector<std::string>{std::string("shop/") + row.pod});  // one pod, once
  } else {
    EXPECT_TRUE(history.empty()) << all;
    EXPECT_TRUE(cluster->deletedPods().empty());
  }
  for (const char* n : {"worker-1", "worker-2", "worker-3"}) EXPECT_FALSE(cluster->node(n)->unschedulable) << n;

  server->clearFaults();
  size_t before = log.all().size();
  pass();
  EXPECT_EQ(bus->History().size(), history.size() + 1) << joined(before);
}

INSTANTIATE_TEST_SUITE_P(OneRowPerFault, HostileApi, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// The server applies an Event's create and closes the reused connection unanswered. Sent again,
// the create finds its own Event (its name is its own) and counts as recorded; lost on the fresh
// connection too, it fails with the cause, never with a false "already exists".
TEST_F(Balance, AnEventWhoseAnswerIsLostIsRecordedOnceOrFailsWithItsCause) {
  struct Case {
    int drops;
    bool recorded;
  };
  for (const Case& c : {Case{1, true}, Case{2, false}}) {
    SCOPED_TRACE(c.drops);
    ASSERT_TRUE(listNodes(clientset));  // a connection in the pool, to be reused by the create
    server->addFault({.method = "POST", .pathPrefix = "/apis/events.k8s.io/", .kind = Fault::Kind::Drop,
                      .times = c.drops, .applied = true});
    const size_t before = cluster->events().all().size();
    KubeEvent e{.Type = "Normal", .Reason = "Moved", .Action = "Move", .Note = "a note",
                .Regarding = {"Pod", "v1", "shop", "web-1"}, .Time = std::chrono::system_clock::now()};
    auto r = createKubeEvent(clientset, e, {.Instance = "evenkeel-test"});
    EXPECT_EQ(r.has_value(), c.recorded) << (r ? "" : r.error().Message);
    if (!r) {
      EXPECT_EQ(r.error().Message.find("already exists"), std::string::npos) << r.error().Message;
      EXPECT_NE(r.error().Message.find("EOF"), std::string::npos) << r.error().Message;
    }
    EXPECT_EQ(cluster->events().all().size(), before + 1);  // the resend found it there
    server->clearFaults();
  }
}

// A limit on tasks cannot fail a list call: no call makes a thread (decoding runs on threads made
// with the client, or inline). Three calls at once, one more than the decoding threads, are held
// open by a trickle while the threads are counted; three calls before them opened the connections
// (and simcluster's threads that serve them) that these reuse.
TEST_F(Balance, ListCallsMakeNoThreads) {
  auto together = [&](int n, const std::function<void()>& before) {
    std::vector<std::thread> callers;
    std::atomic<bool> go{false};
    for (int i = 0; i < n; ++i) {
      callers.emplace_back([&] {
        while (!go) std::this_thread::yield();
        (void)listPods(clientset, PodQuery{});
      });
    }
    go = true;
    before();
    for (auto& t : callers) t.join();
  };
  server->addFault({.method = "GET", .pathPrefix = "/api/v1/pods", .kind = Fault::Kind::Delay, .delay = 300ms, .times = 3});
  together(3, [] {});
  server->clearRequests();
  server->addFault({.method = "GET", .pathPrefix = "/api/v1/pods", .kind = Fault::Kind::Trickle, .delay = 50ms, .times = 3});
  long before = 0;
  together(3, [&] {
    before = procStatus("Threads:");  // the three callers are running
    while (server->requests().size() < 3) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(procStatus("Threads:"), before);
  });
  EXPECT_EQ(log.all().size(), 3u);  // three cuts, one line each
}

// Deleting by name alone could remove a pod that took the name since it was listed.
TEST_F(Balance, ADeleteBoundToAUidSparesAPodThatTookTheName) {
  cluster->addPod(simcluster::SimPod{.ns = "shop", .name = "db-0", .uid = "uid-now", .nodeName = "worker-1"});
  auto r = deletePod(clientset, "shop", "db-0", "uid-listed");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().HTTPStatus, 409);
  EXPECT_NE(r.error().Message.find("Precondition failed"), std::string::npos) << r.error().Message;
  EXPECT_TRUE(cluster->deletedPods().empty());
  ASSERT_TRUE(deletePod(clientset, "shop", "db-0", "uid-now"));
  EXPECT_EQ(cluster->deletedPods(), std::vector<std::string>{"shop/db-0"});
}

namespace {

// A failed uncordon and what makes it fail; the next pass lifts the node from the ledger.
struct UncordonFault {
  const char* name;
  Fault fault;
  const char* cause;  // part of the failure line
};

class FailedUncordon : public Balance, public ::testing::WithParamInterface<UncordonFault> {
 protected:
  void SetUp() override {
    Balance::SetUp();
    cutStallsAfter(1s);
    addLoad({owned("web-1"), owned("web-2")});
  }
};

void PrintTo(const UncordonFault& u, std::ostream* os) { *os << u.name; }

const Fault onUncordonRead{.method = "GET", .pathPrefix = "/api/v1/nodes/worker-1", .exact = true, .skip = 1};

Fault uncordonFault(Fault f, Fault::Kind kind) {
  f.kind = kind;
  return f;
}

}  // namespace

TEST_P(FailedUncordon, TheNextPassLiftsTheNodeAndSaysSo) {
  server->addFault(GetParam().fault);
  pass();
  ASSERT_EQ(bus->History().size(), 1u);  // the move is still recorded
  size_t failed = 0;
  for (const auto& l : log.all()) failed += l.starts_with("Failed to uncordon node worker-1 ") && l.find(GetParam().cause) != std::string::npos;
  ASSERT_EQ(failed, 1u) << ::testing::PrintToString(log.all());
  ASSERT_TRUE(cluster->node("worker-1")->unschedulable);

  server->clearFaults();
  pass();
  EXPECT_EQ(log.count("Uncordoned node worker-1, left cordoned by an earlier move"), 1u) << ::testing::PrintToString(log.all());
  EXPECT_FALSE(cluster->node("worker-1")->unschedulable);
  pass();  // lifted for good: not tried again
  EXPECT_EQ(log.count("Uncordoned node worker-1, left cordoned by an earlier move"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    UncordonFaults, FailedUncordon,
    ::testing::Values(
        UncordonFault{"fiveConflicts",
                      {.method = "PUT", .pathPrefix = "/api/v1/nodes/worker-1", .skip = 1, .status = 409, .reason = "Conflict",
                       .message = "the object has been modified", .times = 5},
                      "after retries"},
        UncordonFault{"unauthorized", [] { Fault f = onUncordonRead; f.status = 401; f.reason = "Unauthorized"; f.message = "Unauthorized"; return f; }(),
                      "Unauthorized"},
        UncordonFault{"stalled", uncordonFault(onUncordonRead, Fault::Kind::Trickle), "too slow"},
        // Retry-After 30 would hold the node for minutes: the waits stay within the uncordon's own span.
        UncordonFault{"throttled", [] { Fault f = onUncordonRead; f.status = 429; f.reason = "TooManyRequests"; f.message = "slow down"; f.retryAfter = 30; f.times = -1; return f; }(),
                      "slow down"}),
    [](const auto& info) { return std::string(info.param.name); });

// The ledger holds only nodes still left cordoned by a move of ours. A node whose retry failed but
// whose next move's uncordon worked, or that somebody else cordoned since (no mark of ours), is not
// lifted by a later pass.
TEST_F(Balance, TheLedgerForgetsNodesThatAreNoLongerOurs) {
  struct Case {
    const char* name;
    int conflicts;       // PUTs of worker-1 answered 409 after its cordon
    const char* marker;  // the service's cordon mark
  } cases[] = {
      // Five fail the move's uncordon, five more the retry; the next move's own uncordon works.
      {"liftedByALaterMove", 10, ""},
      // Five fail the move's uncordon; then somebody else uncordons and cordons the node.
      {"cordonedAgainBySomebodyElse", 5, "evenkeel/test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    evenkeel::CordonCustody ledger;
    cluster->mutate([](auto& nodes, auto&) { nodes["worker-1"].unschedulable = false; nodes["worker-1"].annotations.clear(); });
    server->clearFaults();
    addLoad({owned(std::string("a-") + c.name), owned(std::string("b-") + c.name)});
    server->addFault({.method = "PUT", .pathPrefix = "/api/v1/nodes/worker-1", .exact = true, .skip = 1, .status = 409,
                      .reason = "Conflict", .message = "the object has been modified", .times = c.conflicts});
    const CordonTimings timings{.retryPause = 5ms, .marker = c.marker};
    auto onePass = [&] {
      (void)balanceNodes(clientset, metrics, *bus,
                         {.cpuOverloadThreshold = 80, .cpuUnderloadThreshold = 50,
                          .move = {.pollInterval = 40ms, .respawnTimeout = 2s, .cordon = timings}, .guards = guards},
                         ledger, recent);
    };
    onePass();
    ASSERT_EQ(ledger.leftCordoned(), std::vector<std::string>{"worker-1"});
    if (c.conflicts > 5) {
      onePass();  // the retry fails, the move's own uncordon works
    } else {
      server->clearFaults();
      cluster->mutate([](auto& nodes, auto&) { nodes["worker-1"].annotations.clear(); });  // cordoned by hand
    }
    if (c.conflicts > 5) {
      cluster->mutate([](auto& nodes, auto&) { nodes["worker-1"].unschedulable = true; });  // then cordoned by hand
    }
    ASSERT_TRUE(cluster->node("worker-1")->unschedulable);
    const size_t before = log.all().size();
    ledger.liftLeftovers(clientset, timings);
    EXPECT_EQ(log.all().size(), before) << ::testing::PrintToString(log.all());
    EXPECT_TRUE(cluster->node("worker-1")->unschedulable);
    EXPECT_TRUE(ledger.leftCordoned().empty());
  }
}

// A service killed (SIGKILL: nothing runs on the way out) while its move holds a cordon; the next
// one lifts that cordon as it starts, and leaves a cordon it did not place alone. The first run is
// the service as a process of its own, installed in namespace "ops".
TEST_F(Balance, ARestartedServiceLiftsTheCordonItsKilledRunLeft) {
  addLoad({owned("web-1")});
  cluster->setDefaultPolicy({.recreate = false});  // no replacement: the move waits, holding the cordon
  cluster->mutate([](auto& nodes, auto&) { nodes["worker-3"].unschedulable = true; });  // somebody else's
  const std::filesystem::path first = dir / "first-run";
  std::filesystem::create_directories(first);
  for (const char* f : {"ca.crt", "token"}) std::filesystem::copy_file(dir / f, first / f);
  std::ofstream(first / "namespace") << "ops\n";
  pid_t child = spawnReplica(first, {"POD_RESPAWN_TIMEOUT=600", "POD_EVICTION_INTERVAL=1"}, first / "log");
  ASSERT_GT(child, 0);
  auto firstLog = [&] {
    std::ifstream in(first / "log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Until the move has cordoned (a bound only a loaded machine comes near), or the child is gone.
  int status = 0;
  bool exited = false;
  for (int i = 0; i < 6000 && !cluster->node("worker-1")->unschedulable && !exited; ++i) {
    exited = waitpid(child, &status, WNOHANG) == child;
    std::this_thread::sleep_for(10ms);
  }
  if (!exited) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(cluster->node("worker-1")->unschedulable) << (exited ? "the first run ended early\n" : "") << firstLog();
  EXPECT_TRUE(cluster->node("worker-1")->annotations.at(cordonMarkKey).starts_with("evenkeel/ops@"))
      << cluster->node("worker-1")->annotations.at(cordonMarkKey);

  const CordonTimings timings{.retryPause = 5ms, .marker = "evenkeel/ops"};
  held.liftLeftovers(clientset, timings);
  EXPECT_EQ(log.all(), std::vector<std::string>{"Uncordoned node worker-1, left cordoned by an earlier run of this service"});
  EXPECT_FALSE(cluster->node("worker-1")->unschedulable);
  EXPECT_TRUE(cluster->node("worker-1")->annotations.empty());
  EXPECT_TRUE(cluster->node("worker-3")->unschedulable);
}

// The limit for one object's answer does not apply to lists: a pod list far longer is read whole.
TEST_F(Balance, ListsLongerThanAnObjectsLimitAreReadWhole) {
  for (int i = 0; i < 10000; ++i) cluster->addPod(owned("many-" + std::to_string(i)));
  ASSERT_GT(cluster->podListBytes("", "")->size(), maxObjectAnswerBytes);
  auto pods = listPods(clientset, PodQuery{});
  ASSERT_TRUE(pods) << pods.error().Message;
  EXPECT_EQ(pods->size(), 10000u);
  size_t seen = 0;
  auto all = listAllPods(clientset, [&](Pod&&) { ++seen; });
  ASSERT_TRUE(all) << all.error().Message;
  EXPECT_EQ(seen, 10000u);
}
