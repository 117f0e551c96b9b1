// How well the pass evens out a skewed cluster: each scenario is balanced by the service's own
// pass (the binary's code, with short move timings) once per pod choice, until no node is
// overloaded, no move is possible or a pass limit is reached. Prints one table row per run (moves
// against the lower bound) and writes the spread of CPU% over simulated time as an SVG.
//   bench_balance [--svg PATH] [--log PATH] [--passes N]
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "balance/cooldown.hpp"
#include "balance/held_cordon.hpp"
#include "balance/pass.hpp"
#include "balancing/lower_bound.hpp"
#include "balancing/plot.hpp"
#include "balancing/scenarios.hpp"
#include "cluster/incluster.hpp"
#include "events/event_bus.hpp"
#include "log.hpp"
#include "simcluster/server.hpp"

namespace {

using namespace evenkeel;
using namespace balancebench;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int64_t overloadAt = 80, underloadAt = 50;  // the settings' defaults
constexpr double pauseMinutes = 0.5;                   // POD_EVICTION_INTERVAL's default, 30 s

// Each node's CPU use (base + running pods) and its movable pods, as the cluster holds them now.
struct Loads {
  std::map<std::string, int64_t> usedMilli;
  std::vector<BoundNode> bound;
};

Loads loadsOf(simcluster::Cluster& c) {
  std::map<std::string, simcluster::SimNode> nodes;
  std::vector<simcluster::SimPod> pods;
  c.mutate([&](auto& n, auto& p) { nodes = n, pods = p; });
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

int64_t percentOfNode(int64_t used) { return used * 100 / nodeCapacityMilli; }

struct Sample {
  double minutes;
  double spread;  // population standard deviation of the nodes' CPU%
  int64_t maxPercent;
  std::set<std::string> overloaded;
  bool anyUnderloaded;
};

Sample sampleOf(const Loads& l, double minutes) {
  Sample s{minutes, 0, 0, {}, false};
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

struct Run {
  int moves = 0, passes = 0;
  int placedElsewhere = 0;  // replacements the scheduler put on another node than the pass named
  bool even = false;
  std::optional<int> bound;
  std::vector<Sample> samples;
  std::set<std::string> newlyOverloaded;  // overloaded at some point, but not at the start
  double wallSeconds = 0;
};

// Waits until every replacement is placed and running, as a real pause between passes allows.
void waitSettled(simcluster::Cluster& c, size_t podCount) {
  for (auto end = Clock::now() + 5s; Clock::now() < end;) {
    auto pods = c.pods();
    bool settled = pods.size() == podCount;
    for (const auto& p : pods) settled = settled && p.phase == "Running" && !p.nodeName.empty();
    if (settled) return;
    std::this_thread::sleep_for(1ms);
  }
}

Run balance(const Scenario& scenario, PodChoice choice, int passLimit, const std::filesystem::path& dir) {
  auto cluster = std::make_shared<simcluster::Cluster>();
  scenario.build(*cluster);
  cluster->setDefaultPolicy({.recreateAfter = 2ms});
  simcluster::Server api(cluster, dir.string());
  setenv("KUBERNETES_SERVICE_HOST", "127.0.0.1", 1);
  setenv("KUBERNETES_SERVICE_PORT", std::to_string(api.port()).c_str(), 1);
  auto cfg = inClusterConfig(dir.string());
  if (!cfg) {
    std::fprintf(stderr, "%s\n", cfg.error().Message.c_str());
    std::exit(1);
  }
  Clientset clientset = *newClientset(*cfg);
  MetricsClient metrics = *newMetricsClient(*cfg);
  auto bus = NewEventBus();
  HeldCordon held;
  RecentMoves recent;
  const PassSettings settings{.cpuOverloadThreshold = overloadAt,
                              .cpuUnderloadThreshold = underloadAt,
                              .move = {.pollInterval = 2ms, .respawnTimeout = 5s, .cordon = {.retryPause = 2ms}},
                              .podChoice = choice};
  const size_t podCount = cluster->pods().size();
  auto start = Clock::now();
  Run run;
  Loads loads = loadsOf(*cluster);
  run.bound = lowerBoundMoves(loads.bound, overloadAt, underloadAt);
  run.samples.push_back(sampleOf(loads, 0));
  const std::set<std::string> atStart = run.samples.front().overloaded;
  size_t lastMoves = 0;
  int idle = 0;
  while (run.passes < passLimit) {
    const Sample& now = run.samples.back();
    if (now.overloaded.empty()) {
      run.even = true;
      break;
    }
    if (!now.anyUnderloaded || idle >= 3) break;  // nothing the pass could do any more
    PassReport report = balanceNodes(clientset, metrics, *bus, settings, held, recent);
    ++run.passes;
    if (report.Move && report.Move->WaitNode != report.Move->Event.ToNode) ++run.placedElsewhere;
    waitSettled(*cluster, podCount);
    loads = loadsOf(*cluster);
    run.samples.push_back(sampleOf(loads, run.passes * pauseMinutes));
    for (const auto& n : run.samples.back().overloaded)
      if (!atStart.contains(n)) run.newlyOverloaded.insert(n);
    size_t moves = cluster->deletedPods().size();
    idle = moves == lastMoves ? idle + 1 : 0;
    lastMoves = moves;
  }
  run.moves = static_cast<int>(cluster->deletedPods().size());
  run.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  return run;
}

const char* nameOf(PodChoice c) { return c == PodChoice::First ? "first" : "effective"; }

}  // namespace

int main(int argc, char** argv) {
  std::string svgPath = "balance.svg", logPath = "/dev/null";
  int passLimit = 400;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--svg") svgPath = argv[i + 1];
    else if (a == "--log") logPath = argv[i + 1];
    else if (a == "--passes") passLimit = std::stoi(argv[i + 1]);
  }
  std::ofstream log(logPath);
  setLogSink([&log](std::string_view line) { log << line; });
  auto dir = std::filesystem::temp_directory_path() / ("evenkeel-balance-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);

  std::vector<Panel> panels;
  for (const auto& scenario : scenarios()) {
    Panel panel{scenario.name, {}};
    for (PodChoice choice : {PodChoice::First, PodChoice::Effective}) {
      Run r = balance(scenario, choice, passLimit, dir);
      const Sample &first = r.samples.front(), &last = r.samples.back();
      std::string bound = r.bound ? std::to_string(*r.bound) : "none (unreachable)";
      // Moves against the bound say something only when both end in the same place: even.
      std::string ratio = r.bound && *r.bound > 0 ? fmt::format("{:.2f}", static_cast<double>(r.moves) / *r.bound) : "-";
      if (!r.even) ratio = "- (not even; " + ratio + ")";
      std::string outcome = r.even ? fmt::format("even after {} passes ({:g} simulated min)", r.passes, r.passes * pauseMinutes)
                                   : fmt::format("not even after {} passes ({} nodes still over)", r.passes, last.overloaded.size());
      std::printf("| balance: %s, POD_CHOICE=%s | %d moves (%d pods restarted), %s; CPU%% spread %.1f -> %.1f, max %lld -> %lld %%; "
                  "%zu nodes newly overloaded, %d replacements placed elsewhere than the named target | lower bound %s moves | %s | %s | %u |\n",
                  scenario.name.c_str(), nameOf(choice), r.moves, r.moves, outcome.c_str(), first.spread, last.spread,
                  static_cast<long long>(first.maxPercent), static_cast<long long>(last.maxPercent), r.newlyOverloaded.size(),
                  r.placedElsewhere, bound.c_str(), ratio.c_str(),
                  choice == PodChoice::Effective ? "≤ 1.2, none newly overloaded" : "stated; none newly overloaded",
                  std::thread::hardware_concurrency());
      std::fprintf(stderr, "  %s, %s: %.1f s\n", scenario.name.c_str(), nameOf(choice), r.wallSeconds);
      std::fflush(stdout);
      Series s{nameOf(choice), choice == PodChoice::First ? "#d9822b" : "#2b6cd9", {}};
      for (const auto& sample : r.samples) s.points.emplace_back(sample.minutes, sample.spread);
      panel.series.push_back(std::move(s));
    }
    panels.push_back(std::move(panel));
  }
  std::ofstream(svgPath) << spreadPlot(panels, "CPU% spread (std dev)");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
