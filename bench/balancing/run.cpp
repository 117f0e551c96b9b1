// A run: the service's own pass against a simulated cluster, one pass per simulated 30 s, with
// the move's timings, the owner controller's and the scheduler's delays scaled down together
// (bind 1 ms after creation, Running 5 ms later, a listing every 5 ms while a move waits) so that
// a replacement is bound while its source is still cordoned, as with the real defaults.
#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <thread>

#include "balance/cooldown.hpp"
#include "balance/custody.hpp"
#include "balance/load_memory.hpp"
#include "balance/pass.hpp"
#include "balancing/first_plan.hpp"
#include "balancing/lower_bound.hpp"
#include "balancing/scorecard.hpp"
#include "cluster/incluster.hpp"
#include "cluster/pods_view.hpp"
#include "events/event_bus.hpp"
#include "simcluster/server.hpp"

namespace balancebench {

namespace {

using namespace evenkeel;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Each node's CPU use (base + running pods) and its movable pods, as the cluster holds them now.
struct Loads {
  std::map<std::string, int64_t> usedMilli;
  std::vector<BoundNode> bound;
};

Loads loadsOf(const std::vector<simcluster::SimPod>& pods, const std::map<std::string, simcluster::SimNode>& nodes) {
  Loads l;
  std::map<std::string, BoundNode> byNode;
  for (const auto& [name, n] : nodes) {
    l.usedMilli[name] = n.baseCPUMilli;
    byNode[name].capacityMilli = nodeCapacityMilli;
  }
  for (const auto& p : pods) {
    if (p.phase != "Running" || p.nodeName.empty()) continue;
    l.usedMilli[p.nodeName] += p.cpuMilli;
    bool movable = p.ns != "kube-system" && !p.hostPath && !(p.owners.size() && p.owners.front().kind == "DaemonSet");
    if (movable) byNode[p.nodeName].movablePodsMilli.push_back(p.cpuMilli);
  }
  for (auto& [name, b] : byNode) {
    b.usedMilli = l.usedMilli[name];
    l.bound.push_back(std::move(b));
  }
  return l;
}

Loads loadsOf(simcluster::Cluster& c) {
  std::map<std::string, simcluster::SimNode> nodes;
  std::vector<simcluster::SimPod> pods;
  c.mutate([&](auto& n, auto& p) { nodes = n, pods = p; });
  return loadsOf(pods, nodes);
}

int64_t percentOfNode(int64_t used) { return used * 100 / nodeCapacityMilli; }

struct Sample {
  double spread = 0;  // population standard deviation of the nodes' CPU%
  int64_t maxPercent = 0;
  std::set<std::string> overloaded;
  bool anyUnderloaded = false;
};

Sample sampleOf(const Loads& l) {
  Sample s;
  double sum = 0, squares = 0;
  for (const auto& [name, used] : l.usedMilli) {
    int64_t pct = percentOfNode(used);
    sum += static_cast<double>(pct);
    squares += static_cast<double>(pct * pct);
    s.maxPercent = std::max(s.maxPercent, pct);
    if (pct > overloadAt) s.overloaded.insert(name);
    if (pct < underloadAt) s.anyUnderloaded = true;
  }
  double n = static_cast<double>(l.usedMilli.size());
  s.spread = std::sqrt(std::max(0.0, squares / n - (sum / n) * (sum / n)));
  return s;
}

// Waits until every replacement is created and either Running or found to fit nowhere, as the
// pause between two real passes allows.
void waitSettled(simcluster::Cluster& c, size_t podCount) {
  for (auto end = Clock::now() + 2s; Clock::now() < end;) {
    auto pods = c.pods();
    bool settled = pods.size() == podCount;
    for (const auto& p : pods) settled = settled && (p.phase == "Running" || (p.nodeName.empty() && !p.unschedulableMessage.empty()));
    if (settled) return;
    std::this_thread::sleep_for(1ms);
  }
}

// Simulated time passes: every pod and every remembered move is 30 s older.
void age(simcluster::Cluster& c, RecentMoves& recent, LoadMemory* memory) {
  const auto pause = std::chrono::seconds(static_cast<int>(pauseMinutes * 60));
  c.mutate([&](auto&, std::vector<simcluster::SimPod>& pods) {
    for (auto& p : pods) p.created -= pause;
  });
  for (auto& m : recent.Moves) m.At -= pause;
  if (memory) memory->age(pause);
}

}  // namespace

Scorecard runScenario(const Scenario& scenario, const RunSettings& settings, int passLimit, const std::filesystem::path& dir) {
  auto cluster = std::make_shared<simcluster::Cluster>();
  scenario.build(*cluster);
  cluster->setDefaultPolicy({.recreateAfter = 1ms, .startAfter = 5ms});
  cluster->setScheduler({.placement = settings.placement, .bindAfter = 1ms, .retryAfter = 5ms, .seed = 7});
  std::filesystem::create_directories(dir);
  simcluster::Server api(cluster, dir.string());
  InClusterConfig cfg{.server = fmt::format("https://127.0.0.1:{}", api.port()), .tokenFile = (dir / "token").string(),
                      .caFile = (dir / "ca.crt").string(), .token = readTokenFile((dir / "token").string()).value_or("")};
  Clientset clientset = *newClientset(cfg);
  MetricsClient metrics = *newMetricsClient(cfg);
  auto bus = NewEventBus();
  CordonCustody held;
  RecentMoves recent;
  PassSettings passSettings{.cpuOverloadThreshold = overloadAt,
                                  .cpuUnderloadThreshold = underloadAt,
                                  .move = {.pollInterval = 5ms, .respawnTimeout = 150ms, .cordon = {.retryPause = 2ms}},
                                  .guards = settings.guards,
                                  .podChoice = settings.choice};
  if (settings.tweak) settings.tweak(passSettings);
  // Kept across the run's passes, as the service keeps it across its own.
  std::unique_ptr<LoadMemory> memory;
  if (passSettings.smoothing.on() || passSettings.guards.OwnerCooldown) memory = std::make_unique<LoadMemory>(passSettings.smoothing);
  // MOVE_WAIT=bound: the service's shared pods view, on this cluster.
  std::shared_ptr<PodsView> view;
  std::thread viewThread;
  if (passSettings.moves.Wait == MoveWait::Bound) {
    view = std::make_shared<PodsView>(clientset, PodsViewOptions{.watchTimeoutSeconds = 5, .keepBinds = true});
    viewThread = std::thread([view] { view->run(); });
    for (int i = 0; i < 6000 && view->State().first != "synced"; ++i) std::this_thread::sleep_for(10ms);
    passSettings.move.wait = MoveWait::Bound;
    passSettings.move.podsView = view.get();
  }
  Scorecard sc{.scenario = scenario.name, .settings = settings.label, .fixedRun = scenario.passes > 0,
               .defaultScheduler = settings.placement == simcluster::Placement::DefaultScheduler};
  const size_t podCount = cluster->pods().size();
  const auto start = Clock::now();

  if (scenario.load) scenario.load(*cluster, 0);
  Loads loads = loadsOf(*cluster);
  if (!sc.fixedRun) sc.bound = lowerBoundMoves(loads.bound, overloadAt, underloadAt);
  Sample pre = sampleOf(loads);
  sc.spreadStart = pre.spread;
  sc.maxStart = pre.maxPercent;
  std::vector<std::set<std::string>> overBefore;  // before each pass, and at the end
  std::map<std::string, double> ownerMovedAt;     // minutes
  struct Check {
    std::string node;
    std::string podUID;    // the replacement, whose use now counts
    int64_t podMilli = 0;  // the moved pod's, when there is no replacement
    bool overTheTimeBefore = true;
  };
  std::vector<Check> lastMoves;  // judged at the next pass: was each source over for one pass only?
  struct ShortCheck {
    std::string node;
    int64_t podMilli = 0;  // the moved pod's use on its source
    int run = 0;           // passes over so far, with the pod counted back in
  };
  std::vector<ShortCheck> shortChecks;  // followed until the source, with the pod back, is not over
  std::map<std::string, int> overStreak;  // passes in a row each node began over, with a node under
  std::set<std::string> actedOn;          // nodes a pod was moved off during their streak
  std::map<std::string, std::vector<std::pair<double, std::string>>> ownerLeft;  // owner -> (minutes, node moved off)
  std::map<std::string, std::pair<bool, int>> classSeen;  // node -> (over in the pass's eyes, changes)
  int idle = 0;
  // Passes without a move end a run, unless a guard rail may still let one through: a cooldown
  // or a pod age runs out after its own count of passes.
  const auto rest = std::max(moveMemory(settings.guards), settings.guards.MinPodAge);
  const int idleLimit = 3 + static_cast<int>(std::chrono::ceil<std::chrono::seconds>(rest).count() / static_cast<int>(pauseMinutes * 60));
  for (int k = 0;; ++k) {
    const double minutes = k * pauseMinutes;
    sc.spread.emplace_back(minutes, pre.spread);
    overBefore.push_back(pre.overloaded);
    if (!lastMoves.empty()) {
      // With the moved pod's use counted back in, the source would not be over now either.
      const auto pods = cluster->pods();
      std::map<std::string, const simcluster::SimPod*> byUid;
      for (const auto& p : pods) byUid[p.uid] = &p;
      for (const auto& lastMove : lastMoves) {
        int64_t podMilli = lastMove.podMilli;
        if (auto it = byUid.find(lastMove.podUID); it != byUid.end()) podMilli = it->second->cpuMilli;
        if (!lastMove.overTheTimeBefore && percentOfNode(loads.usedMilli[lastMove.node] + podMilli) <= overloadAt)
          ++sc.onePassTriggers;
      }
      lastMoves.clear();
    }
    for (const auto& [name, used] : loads.usedMilli) {
      // Passes with nowhere to put a pod do not count as waiting.
      overStreak[name] = pre.overloaded.contains(name) ? overStreak[name] + (pre.anyUnderloaded ? 1 : 0) : 0;
      if (overStreak[name] == 0) actedOn.erase(name);
    }
    std::erase_if(shortChecks, [&](ShortCheck& s) {
      if (percentOfNode(loads.usedMilli[s.node] + s.podMilli) > overloadAt && ++s.run <= 2) return false;
      sc.shortTriggers += s.run <= 2;
      return true;
    });
    bool stop = sc.fixedRun ? k >= scenario.passes
                            : pre.overloaded.empty() || !pre.anyUnderloaded || idle >= idleLimit || k >= passLimit;
    if (stop) break;
    if (!pre.overloaded.empty()) ++sc.passesWithOverload;

    const auto podsBefore = cluster->pods();
    const size_t deletedBefore = cluster->deletedPods().size();
    // Our cordons, counted every millisecond of the pass (about a simulated second: a move's
    // 150 ms wait stands for a minute) against the cap a pass with several moves keeps to.
    std::atomic<bool> passing{true};
    std::thread cordonWatch([&] {
      while (passing) {
        int cordoned = 0;
        cluster->mutate([&](auto& n, auto&) {
          for (const auto& [name, node] : n) cordoned += node.unschedulable;
        });
        sc.mostCordoned = std::max(sc.mostCordoned, cordoned);
        std::this_thread::sleep_for(1ms);
      }
    });
    PassReport report = balanceNodes(clientset, metrics, *bus, passSettings, held, recent, {}, memory.get());
    passing = false;
    cordonWatch.join();
    if (k == 0) sc.plan = planOfFirstPass(report, podsBefore, passSettings);  // its snapshot precedes its move
    ++sc.passes;
    for (const auto& n : report.Nodes) {
      auto& [over, changes] = classSeen[n.Name];
      const bool now = n.Class == NodeClass::Over;
      changes += now != over;
      over = now;
    }
    sc.moves += report.Move ? 1 : static_cast<int>(report.Moves.size());
    for (const auto& m : report.Moves) sc.cordonedMs.push_back(std::chrono::duration<double, std::milli>(m.CordonedFor).count());
    if (report.Move) sc.cordonedMs.push_back(std::chrono::duration<double, std::milli>(report.Move->CordonedFor).count());
    waitSettled(*cluster, podCount);
    const auto podsAfter = cluster->pods();
    std::map<std::string, simcluster::SimNode> nodes;
    cluster->mutate([&](auto& n, auto&) { nodes = n; });
    const Sample post = sampleOf(loadsOf(podsAfter, nodes));
    const auto deleted = cluster->deletedPods();
    // The target each move of the pass named, by "ns/name".
    std::map<std::string, std::string> targets;
    if (report.Move) targets[report.Move->Event.Namespace + "/" + report.Move->Event.Pod] = report.Move->Event.ToNode;
    for (const auto& m : report.Moves) targets[m.Event.Namespace + "/" + m.Event.Pod] = m.Event.ToNode;
    std::set<std::string> known;
    for (const auto& p : podsBefore) known.insert(p.uid);
    std::set<std::string> claimed;  // replacements judged already (two pods of an owner in one pass)
    if (deleted.size() > deletedBefore) {
      idle = 0;
      if (post.spread > pre.spread + 1e-9) ++sc.spreadGrew;
    } else {
      ++idle;
    }
    for (size_t d = deletedBefore; d < deleted.size(); ++d) {
      const std::string& gone = deleted[d];  // "ns/name"
      const simcluster::SimPod* moved = nullptr;
      for (const auto& p : podsBefore)
        if (p.ns + "/" + p.name == gone) moved = &p;
      const simcluster::SimPod* replacement = nullptr;
      for (const auto& p : podsAfter) {
        if (!known.contains(p.uid) && !claimed.contains(p.uid) && moved && !p.owners.empty() && !moved->owners.empty() &&
            p.owners.front().uid == moved->owners.front().uid) {
          replacement = &p;
          break;
        }
      }
      if (replacement) claimed.insert(replacement->uid);
      const std::string target = targets.contains(gone) ? targets[gone] : "";
      sc.landedOn.push_back(replacement ? replacement->nodeName : "");
      if (!replacement || replacement->nodeName.empty()) ++sc.landed.notPlaced;
      else if (replacement->nodeName == target) ++sc.landed.onTarget;
      else if (pre.overloaded.contains(replacement->nodeName)) ++sc.landed.onOverloaded;
      else if (post.overloaded.contains(replacement->nodeName)) ++sc.landed.madeOverloaded;
      else ++sc.landed.elsewhereUnder;
      if (moved && !moved->owners.empty()) {
        const std::string& owner = moved->owners.front().uid;
        if (auto it = ownerMovedAt.find(owner); it != ownerMovedAt.end() && minutes - it->second <= 10) ++sc.ownerTwice;
        ownerMovedAt[owner] = minutes;
        auto& left = ownerLeft[owner];
        std::erase_if(left, [&](const auto& l) { return minutes - l.first >= 60; });
        if (replacement && std::ranges::any_of(left, [&](const auto& l) { return l.second == replacement->nodeName; }))
          ++sc.movedBack;
        left.emplace_back(minutes, moved->nodeName);
        if (actedOn.insert(moved->nodeName).second) sc.slowestAction = std::max(sc.slowestAction, overStreak[moved->nodeName]);
        shortChecks.push_back({moved->nodeName, moved->cpuMilli, overStreak[moved->nodeName]});
        lastMoves.push_back(Check{moved->nodeName, replacement ? replacement->uid : "", moved->cpuMilli,
                                  k == 0 || overBefore[static_cast<size_t>(k) - 1].contains(moved->nodeName)});
      }
    }
    age(*cluster, recent, memory.get());
    if (scenario.load) scenario.load(*cluster, k + 1);
    loads = loadsOf(*cluster);
    pre = sampleOf(loads);
  }
  sc.restarted = static_cast<int>(cluster->deletedPods().size());
  sc.even = pre.overloaded.empty();
  sc.stillOver = static_cast<int>(pre.overloaded.size());
  sc.spreadEnd = pre.spread;
  sc.maxEnd = pre.maxPercent;
  std::map<std::string, int> flips;
  for (size_t i = 1; i < overBefore.size(); ++i) {
    for (const auto& [name, used] : loads.usedMilli) {
      if (overBefore[i].contains(name) != overBefore[i - 1].contains(name)) ++flips[name];
    }
  }
  for (const auto& [name, n] : flips) sc.flippingNodes += n > 2;
  for (const auto& [name, seen] : classSeen) sc.flippingClasses += seen.second > 2;
  sc.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (const auto& r : api.requests()) {
    if (r.method == "GET" || r.target.starts_with("/apis/events.k8s.io/")) continue;
    ++sc.apiWrites;
    sc.taintWrites += r.method == "PATCH";
  }
  if (view) {
    view->stop();
    viewThread.join();
  }
  return sc;
}

}  // namespace balancebench
