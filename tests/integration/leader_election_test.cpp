// Two and three replicas of the service, each a process of its own, against one simulated
// cluster: one leads at a time, a killed, stopped or cut-off leader is replaced, no two moves
// overlap in the API server's request log, and no node is left cordoned. The replicas run with
// a 3 s lease, 2 s renew deadline and 0.3 s retry period.
#include <signal.h>
#include <sys/wait.h>

#include <boost/json.hpp>
#include <atomic>
#include <optional>
#include <deque>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "replica_process.hpp"
#include "sim_fixture.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* leaseNamespace = "ops";

struct Replica {
  std::string name;
  std::filesystem::path dir;  // its service-account folder; its log is dir/log
  pid_t pid = -1;

  std::vector<std::string> log() const {
    std::ifstream in(dir / "log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 20 ? line.substr(20) : line);
    return lines;
  }
  size_t count(std::string_view prefix) const {
    size_t n = 0;
    for (const auto& l : log()) n += l.starts_with(prefix);
    return n;
  }
  void signal(int sig) const { ::kill(pid, sig); }
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
};

class LeaderElection : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    std::ofstream(dir / "namespace") << leaseNamespace << "\n";
    // worker-1 stays overloaded whatever it runs, so every pass of the leader moves a pod.
    cluster->addNode(simcluster::SimNode{.name = "worker-1", .cpuCapacity = "1", .baseCPUMilli = 950});
    cluster->addNode(simcluster::SimNode{.name = "worker-2", .cpuCapacity = "1", .baseCPUMilli = 300});
    cluster->addNode(simcluster::SimNode{.name = "worker-3", .cpuCapacity = "1", .baseCPUMilli = 450});
    for (int i = 0; i < 40; ++i) {
      cluster->addPod(simcluster::SimPod{.ns = "shop", .name = "web-" + std::to_string(i), .nodeName = "worker-1",
                                         .owners = {{.kind = "ReplicaSet", .name = "web", .uid = "rs-web"}}, .cpuMilli = 1});
    }
    // A replacement takes a while, so that a move is under way for most of the time.
    cluster->setDefaultPolicy({.recreateAfter = 1500ms});
  }
  void TearDown() override {
    for (auto& r : replicas)
      if (r.pid > 0) {
        r.signal(SIGKILL);
        r.wait();
      }
    SimFixture::TearDown();
  }

  Replica& start(const std::string& name) {
    Replica r{name, dir / name};
    std::filesystem::create_directories(r.dir);
    for (const char* f : {"ca.crt", "token", "namespace"}) std::filesystem::copy_file(dir / f, r.dir / f);
    r.pid = spawnReplica(r.dir, {"LEADER_ELECTION=true", "POD_EVICTION_INTERVAL=1", "POD_RESPAWN_TIMEOUT=5", "POD_NAME=" + name},
                         r.dir / "log");
    EXPECT_GT(r.pid, 0);
    replicas.push_back(std::move(r));
    return replicas.back();
  }

  std::string holder() const { return cluster->leases().holder(leaseNamespace, "evenkeel").value_or(""); }

  // Waits (at most `limit`) until `done` holds; returns how long it took.
  template <typename F>
  Clock::duration waitFor(F done, Clock::duration limit) {
    auto start = Clock::now();
    while (!done() && Clock::now() - start < limit) std::this_thread::sleep_for(10ms);
    return Clock::now() - start;
  }

  // Starts replica-a and replica-b; returns the one that took the Lease and the other (nothing
  // when neither did).
  std::pair<Replica*, Replica*> startTwo() {
    Replica& a = start("replica-a");
    Replica& b = start("replica-b");
    waitFor([&] { return !holder().empty(); }, 10s);
    if (holder() == a.name) return {&a, &b};
    if (holder() == b.name) return {&b, &a};
    return {nullptr, nullptr};
  }

  void expectCleanHistory() {
    expectNoOverlappingMoves();
    for (const char* n : {"worker-1", "worker-2", "worker-3"}) EXPECT_FALSE(cluster->node(n)->unschedulable) << n;
  }

  // Moves in the order the API server took the writes with the right token: each pod delete
  // lies between a cordon of worker-1 and its uncordon, and no delete comes before the
  // uncordon of the move before it.
  void expectNoOverlappingMoves() {
    bool cordoned = false, deleted = false;
    int moves = 0;
    for (const auto& r : server->requests()) {
      if (r.authorization != "Bearer sim-token" || r.method == "GET") continue;
      if (r.method == "PUT" && r.target == "/api/v1/nodes/worker-1") {
        bool cordon = r.body.find(R"("unschedulable":true)") != std::string::npos;
        if (cordon) {
          EXPECT_FALSE(deleted) << "a cordon while a move was still under way";
        } else {
          deleted = false;
        }
        cordoned = cordon;
      } else if (r.method == "DELETE") {
        EXPECT_TRUE(cordoned) << "a delete without a cordon: " << r.target;
        EXPECT_FALSE(deleted) << "two deletes within one cordon: " << r.target;
        deleted = true;
        ++moves;
      }
    }
    EXPECT_GT(moves, 0);
  }

  std::deque<Replica> replicas;  // references stay valid as replicas start
};

// When each log line of the replicas appeared, as seen by polling their logs every few
// milliseconds, so that the moves of different processes can be put on one time line.
class LogTimeline {
 public:
  struct Line {
    std::string text;
    Clock::time_point seen;
  };
  explicit LogTimeline(std::vector<std::filesystem::path> logs) : paths(std::move(logs)), lines(paths.size()) {
    poller = std::thread([this] {
      std::vector<std::streamoff> offsets(paths.size(), 0);
      while (!done) {
        for (size_t i = 0; i < paths.size(); ++i) poll(i, offsets[i]);
        std::this_thread::sleep_for(3ms);
      }
      for (size_t i = 0; i < paths.size(); ++i) poll(i, offsets[i]);
    });
  }
  ~LogTimeline() { stop(); }
  void stop() {
    done = true;
    if (poller.joinable()) poller.join();
  }
  // Replica i's holds of worker-1: from its cordon to its uncordon (or the end), and the points
  // where it lifted a cordon it found left behind.
  std::vector<std::pair<Clock::time_point, Clock::time_point>> holds(size_t i) const {
    std::vector<std::pair<Clock::time_point, Clock::time_point>> out;
    std::optional<Clock::time_point> from;
    for (const auto& l : lines[i]) {
      std::string_view t = std::string_view(l.text).substr(std::min<size_t>(20, l.text.size()));
      if (t.starts_with("Uncordoning node worker-1 left cordoned") || t.starts_with("Uncordoned node worker-1, left")) {
        out.emplace_back(l.seen, l.seen);
      } else if (t == "Succesfully cordoned node worker-1") {
        from = l.seen;
      } else if (from && (t == "Succesfuly uncordoned node worker-1" || t.starts_with("Failed to uncordon node worker-1"))) {
        out.emplace_back(*from, l.seen);
        from.reset();
      }
    }
    if (from) out.emplace_back(*from, Clock::time_point::max());
    return out;
  }

 private:
  void poll(size_t i, std::streamoff& offset) {
    std::ifstream in(paths[i]);
    in.seekg(offset);
    std::string line;
    while (std::getline(in, line) && !in.eof()) {
      lines[i].push_back({line, Clock::now()});
      offset = in.tellg();
    }
  }
  std::vector<std::filesystem::path> paths;
  std::vector<std::vector<Line>> lines;
  std::atomic<bool> done = false;
  std::thread poller;
};

struct LeaseEdit {
  const char* name;
  std::function<void(boost::json::object& spec, const std::string& standby)> edit;
  friend void PrintTo(const LeaseEdit& e, std::ostream* os) { *os << e.name; }
};

class ThirdPartyEdit : public LeaderElection, public ::testing::WithParamInterface<LeaseEdit> {};

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

}  // namespace

TEST_F(LeaderElection, OneLeadsAndAKilledOrStoppedLeaderIsReplaced) {
  auto [leaderPtr, standbyPtr] = startTwo();
  ASSERT_TRUE(leaderPtr);
  Replica& leader = *leaderPtr;
  Replica& standby = *standbyPtr;
  const std::string first = leader.name;
  waitFor([&] { return standby.count("Standby, leader is " + first) > 0; }, 5s);
  EXPECT_EQ(leader.count("Acquired lease ops/evenkeel, leading"), 1u) << joined(leader.log());
  EXPECT_EQ(standby.count("Acquired lease"), 0u) << joined(standby.log());
  EXPECT_EQ(standby.count("Standby, leader is " + first), 1u) << joined(standby.log());

  // Killed in the middle of a move: the other takes over once the lease has run out and lifts
  // the cordon the dead leader noted on the Lease.
  LogTimeline timeline({leader.dir / "log", standby.dir / "log"});
  waitFor([&] { return leader.count("Deleted pod") > 0; }, 10s);
  ASSERT_GT(leader.count("Deleted pod"), 0u) << joined(leader.log());
  leader.signal(SIGKILL);
  leader.wait();
  EXPECT_TRUE(cluster->node("worker-1")->unschedulable);
  auto killedTakeover = waitFor([&] { return holder() == standby.name; }, 10s);
  ASSERT_EQ(holder(), standby.name) << joined(standby.log());
  waitFor([&] { return standby.count("Uncordoning node worker-1 left cordoned by an earlier leader") > 0; }, 5s);
  EXPECT_EQ(standby.count("Uncordoning node worker-1 left cordoned by an earlier leader"), 1u) << joined(standby.log());

  // Stopped in the middle of a move, with a new replica standing by: it lifts its cordon, clears
  // the holder, and the newcomer leads within about one retry period.
  Replica& newcomer = start("replica-c");
  waitFor([&] { return newcomer.count("Standby, leader is " + standby.name) > 0; }, 5s);
  size_t deletes = standby.count("Deleted pod");
  waitFor([&] { return standby.count("Deleted pod") > deletes; }, 10s);
  standby.signal(SIGTERM);
  auto stoppedTakeover = waitFor([&] { return holder() == newcomer.name; }, 10s);
  EXPECT_EQ(standby.wait(), 0);
  auto lines = standby.log();
  EXPECT_EQ(standby.count("Received SIGTERM, uncordoning node worker-1 before exit"), 1u) << joined(lines);
  EXPECT_EQ(standby.count("Released lease ops/evenkeel"), 1u) << joined(lines);
  ASSERT_EQ(holder(), newcomer.name) << joined(newcomer.log());
  std::printf("takeover after SIGKILL %lld ms, after SIGTERM %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(killedTakeover).count()),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(stoppedTakeover).count()));

  waitFor([&] { return newcomer.count("Deleted pod") > 0; }, 10s);
  newcomer.signal(SIGTERM);
  EXPECT_EQ(newcomer.wait(), 0);
  EXPECT_EQ(holder(), "");
  expectCleanHistory();
}

TEST_F(LeaderElection, ALeaderCutOffFromTheApiServerStepsDown) {
  auto [leaderPtr, otherPtr] = startTwo();
  ASSERT_TRUE(leaderPtr);
  Replica& leader = *leaderPtr;
  Replica& other = *otherPtr;
  waitFor([&] { return leader.count("Deleted pod") > 0; }, 10s);
  // Its token goes bad: every call it makes is refused from now on.
  auto tmp = leader.dir / "token.new";
  std::ofstream(tmp) << "revoked-token\n";
  std::filesystem::rename(tmp, leader.dir / "token");
  waitFor([&] { return leader.count("Lost lease ops/evenkeel") > 0; }, 10s);
  EXPECT_EQ(leader.count("Lost lease ops/evenkeel: no renewal within 2s"), 1u) << joined(leader.log());
  waitFor([&] { return holder() == other.name; }, 10s);
  ASSERT_EQ(holder(), other.name) << joined(other.log());
  waitFor([&] { return other.count("Deleted pod") > 0; }, 10s);
  other.signal(SIGTERM);
  EXPECT_EQ(other.wait(), 0);
  expectCleanHistory();
}

// A third party with edit rights on the Lease, while the leader's move waits for its replacement:
// whatever it writes, the standby waits its own lease duration after the last change it saw, so
// no two moves overlap and neither replica lifts the other's cordon.
TEST_P(ThirdPartyEdit, NeverLetsBothReplicasMove) {
  auto [leaderPtr, standbyPtr] = startTwo();
  ASSERT_TRUE(leaderPtr);
  Replica& leader = *leaderPtr;
  Replica& standby = *standbyPtr;
  LogTimeline timeline({leader.dir / "log", standby.dir / "log"});
  waitFor([&] { return leader.count("Deleted pod") > 0; }, 10s);
  ASSERT_GT(leader.count("Deleted pod"), 0u) << joined(leader.log());
  // It keeps writing for 2 s (as a controller fighting over the object would), each time over
  // the Lease as it finds it.
  for (int i = 0; i < 100; ++i) {
    auto body = cluster->leases().get(leaseNamespace, "evenkeel");
    ASSERT_TRUE(body);
    auto lease = boost::json::parse(*body).as_object();
    GetParam().edit(lease["spec"].as_object(), standby.name);
    lease["metadata"].as_object().erase("resourceVersion");  // unconditional, as a forced apply writes
    std::string out;
    ASSERT_EQ(cluster->leases().update(leaseNamespace, "evenkeel", boost::json::serialize(lease), out),
              simcluster::LeaseStore::Result::Ok);
    std::this_thread::sleep_for(20ms);
  }
  // Long enough for the standby to take over and for two more moves of whoever leads.
  auto deletes = [&] { return leader.count("Deleted pod") + standby.count("Deleted pod"); };
  const size_t before = deletes();
  waitFor([&] { return deletes() > before + 1; }, 20s);
  for (auto* r : {&leader, &standby}) r->signal(SIGTERM);
  for (auto* r : {&leader, &standby}) EXPECT_EQ(r->wait(), 0);
  timeline.stop();
  expectCleanHistory();
  for (const auto& [from, to] : timeline.holds(0)) {
    for (const auto& [otherFrom, otherTo] : timeline.holds(1)) {
      EXPECT_TRUE(to < otherFrom || otherTo < from) << "the replicas held worker-1 at the same time\n"
                                                    << joined(leader.log()) << "\n" << joined(standby.log());
    }
  }
  std::printf("%s: %s acquired %zu times; %s %zu times\n", GetParam().name, standby.name.c_str(),
              standby.count("Acquired lease"), leader.name.c_str(), leader.count("Acquired lease"));
}

INSTANTIATE_TEST_SUITE_P(
    LeaderElection, ThirdPartyEdit,
    ::testing::Values(LeaseEdit{"leaseDurationZero", [](auto& spec, auto&) { spec["leaseDurationSeconds"] = 0; }},
                      LeaseEdit{"holderCleared", [](auto& spec, auto&) { spec["holderIdentity"] = ""; }},
                      LeaseEdit{"holderChanged", [](auto& spec, auto&) { spec["holderIdentity"] = "intruder"; }},
                      LeaseEdit{"holderIsTheStandby", [](auto& spec, auto& standby) { spec["holderIdentity"] = standby; }}),
    [](const auto& info) { return std::string(info.param.name); });
