// How well the pass evens out clusters under the default scheduler's placement: each scenario is
// balanced by the service's own pass (the binary's code) under each set of settings, until no
// node is overloaded or nothing moves any more (a fixed number of passes where the load moves by
// itself), and judged by its scorecard. The skewed scenarios run once more per pod choice with
// the old "fewest pods" scheduler, to compare with earlier rows. Prints the scorecard as a
// Markdown table (or JSON) and writes the spread of CPU% over simulated time as an SVG.
//   bench_balance [--json] [--json-out PATH] [--svg PATH] [--log PATH] [--passes N] [--jobs N] [--only TEXT]
// --json prints JSON instead of the table; --json-out writes it to PATH as well. --only runs the
// scenarios whose name contains TEXT.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "balancing/plot.hpp"
#include "balancing/scorecard_text.hpp"
#include "log.hpp"

namespace {

using namespace balancebench;
using evenkeel::MoveWait;
using evenkeel::PodChoice;

std::vector<RunSettings> settingsRows() {
  std::vector<RunSettings> out;
  for (PodChoice choice : {PodChoice::First, PodChoice::Effective}) {
    std::string c = choice == PodChoice::First ? "first" : "effective";
    using namespace std::chrono_literals;
    out.push_back({c, choice});
    out.push_back({c + ", TARGET_FIT", choice, {.TargetFit = true}});
    out.push_back({c + ", MOVE_COOLDOWN=600", choice, {.MoveCooldown = 600s}});
    out.push_back({c + ", MIN_POD_AGE=300", choice, {.MinPodAge = 300s}});
    out.push_back({c + ", all three", choice, {.MinPodAge = 300s, .MoveCooldown = 600s, .TargetFit = true}});
    // Every scope rule set, each wide enough to keep in place only what the scenarios never move
    // (the monitoring DaemonSet): the figures must be those of the row without, the cost the rules'.
    out.push_back({c + ", every scope rule", choice, {}, simcluster::Placement::DefaultScheduler, "", [](evenkeel::PassSettings& s) {
                     s.scope = {.Namespaces = {"shop", "monitoring"},
                                .ExcludeNamespaces = {"monitoring"},
                                .PodSelector = *evenkeel::parseLabelSelector("app=demo,!legacy"),
                                .NodeSelector = *evenkeel::parseLabelSelector("kubernetes.io/os in (linux)"),
                                .PriorityThreshold = evenkeel::systemPriority,
                                .SkipLocalStorage = true,
                                .SkipPVC = true};
                   }});
    // Where replacements go: on the clusters where the scheduler sends them to hot nodes.
    for (const char* where : {"requests-blind", "every pod requests 250m", "little room", "1,000 nodes"}) {
      out.push_back({c + ", SOFT_TAINT", choice, {}, simcluster::Placement::DefaultScheduler, where, [](evenkeel::PassSettings& p) { p.placement.SoftTaint = true; }});
      out.push_back({c + ", PLACEMENT=guard, SOFT_TAINT", choice, {}, simcluster::Placement::DefaultScheduler, where, [](evenkeel::PassSettings& p) {
                       p.placement.SoftTaint = true;
                       p.placement.Mode = evenkeel::PlacementMode::Guard;
                     }});
    }
  }
  // Smoothing and hysteresis, on the loads that move by themselves and the steady skewed ones.
  auto smoothing = [](std::string text, int passes) {
    return [text, passes](evenkeel::PassSettings& p) {
      int normal = p.smoothing.NormalPasses;
      if (!text.empty()) p.smoothing = *evenkeel::parseUsageSmoothing(text);
      p.smoothing.OverloadPasses = passes;
      p.smoothing.NormalPasses = normal;
    };
  };
  for (const char* only : {"spiky", "bursts", "diurnal", "nodes, 20 hot", "6 very hot", "requests-blind"}) {
    out.push_back({"first, USAGE_SMOOTHING=ewma:0.7", PodChoice::First, {}, {}, only, smoothing("ewma:0.7", 1)});
    out.push_back({"first, OVERLOAD_PASSES=3", PodChoice::First, {}, {}, only, smoothing("", 3)});
    out.push_back({"first, ewma:0.7 + OVERLOAD_PASSES=3", PodChoice::First, {}, {}, only, smoothing("ewma:0.7", 3)});
  }
  // An owner's own rest, where owners go back and forth without it.
  for (const char* only : {"requests-blind", "requests 250m", "diurnal"})
    out.push_back({"first, OWNER_COOLDOWN=3600", PodChoice::First, {.OwnerCooldown = std::chrono::seconds(3600)}, {}, only});
  // Several moves a pass, on the large clusters only. The bench's time runs 400 times as fast as
  // a cluster's (a 150 ms wait stands for a minute): MOVE_RATE's 10 a second is 4,000 here. At
  // 5,000 nodes only with MOVE_WAIT=bound: 50 waits each listing the namespace's 150,000 pods
  // every 5 ms stall the simulated API server.
  auto several = [](int64_t n, MoveWait wait) {
    return [n, wait](evenkeel::PassSettings& s) {
      s.moves.MaxMovesPerPass = n;
      s.moves.MoveRate = 4000;
      s.moves.Wait = wait;
    };
  };
  for (PodChoice choice : {PodChoice::First, PodChoice::Effective}) {
    std::string c = choice == PodChoice::First ? "first" : "effective";
    const auto placement = simcluster::Placement::DefaultScheduler;
    out.push_back({c + ", MAX_MOVES_PER_PASS=50", choice, {}, placement, "1,000 nodes", several(50, MoveWait::Running)});
    out.push_back({c + ", MOVE_WAIT=bound", choice, {}, placement, "1,000 nodes", several(1, MoveWait::Bound)});
    out.push_back({c + ", MAX_MOVES_PER_PASS=50, MOVE_WAIT=bound", choice, {}, placement, "000 nodes", several(50, MoveWait::Bound)});
    // Everything that steers a move at once: several a pass, each guarded, hot nodes soft-tainted.
    for (const char* where : {"1,000 nodes", "requests-blind", "every pod requests 250m"}) {
      out.push_back({c + ", MAX_MOVES_PER_PASS=50, MOVE_WAIT=bound, PLACEMENT=guard, SOFT_TAINT", choice, {}, placement, where,
                     [moves = several(50, MoveWait::Bound)](evenkeel::PassSettings& p) {
                       moves(p);
                       p.placement.SoftTaint = true;
                       p.placement.Mode = evenkeel::PlacementMode::Guard;
                     }});
    }
  }
  return out;
}

struct Job {
  size_t scenario;
  RunSettings settings;
};

}  // namespace

int main(int argc, char** argv) {
  std::string svgPath = "balance.svg", logPath = "/dev/null", only, jsonPath;
  bool json = false;
  int passLimit = 400;
  unsigned jobs = std::min(6u, std::max(1u, std::thread::hardware_concurrency()));
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--json") json = true;
    else if (a == "--json-out") jsonPath = value();
    else if (a == "--svg") svgPath = value();
    else if (a == "--log") logPath = value();
    else if (a == "--passes") passLimit = std::stoi(value());
    else if (a == "--jobs") jobs = static_cast<unsigned>(std::max(1, std::stoi(value())));
    else if (a == "--only") only = value();
    else {
      std::fprintf(stderr, "usage: bench_balance [--json] [--json-out PATH] [--svg PATH] [--log PATH] [--passes N] [--jobs N] [--only TEXT]\n");
      return 2;
    }
  }
  std::ofstream log(logPath);
  std::mutex logMutex;
  evenkeel::setLogSink([&](std::string_view line) {
    std::lock_guard lock(logMutex);
    log << line;
  });
  auto scenarioList = [] {
    auto all = skewedScenarios();
    for (auto& s : requestScenarios()) all.push_back(std::move(s));
    for (auto& s : scaleScenarios()) all.push_back(std::move(s));
    return all;
  };
  const auto names = scenarioList();
  const size_t skewed = skewedScenarios().size();
  std::vector<Job> queue;
  for (size_t s = 0; s < names.size(); ++s) {
    if (!only.empty() && names[s].name.find(only) == std::string::npos) continue;
    // The 5,000-node cluster: its own rows only, and only when --only names it (a pass takes
    // about 10 s there, a run to the end about an hour). One move a pass needs more than 16,000
    // passes there (its lower bound), far beyond the run's pass limit.
    const bool huge = names[s].name.starts_with("5,000 nodes");
    if (huge && only.empty()) continue;
    for (const auto& r : settingsRows()) {
      if (huge && r.scenarios.empty()) continue;
      if (r.scenarios.empty() || names[s].name.find(r.scenarios) != std::string::npos) queue.push_back({s, r});
    }
    if (s < skewed) {
      for (PodChoice choice : {PodChoice::First, PodChoice::Effective})
        queue.push_back({s, {std::string(choice == PodChoice::First ? "first" : "effective") + " (fewest-pods scheduler)", choice, {},
                             simcluster::Placement::FewestPods}});
    }
  }
  auto dir = std::filesystem::temp_directory_path() / ("evenkeel-balance-" + std::to_string(getpid()));
  std::vector<Scorecard> cards(queue.size());
  std::atomic<size_t> next{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < jobs; ++w) {
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < queue.size();) {
        auto scenarios = scenarioList();  // fresh: a scenario's load keeps state of its run
        cards[i] = runScenario(scenarios[queue[i].scenario], queue[i].settings, passLimit, dir / std::to_string(i));
        std::fprintf(stderr, "  %s | %s: %d passes, %.1f s, %d API writes (%d taint patches)\n", cards[i].scenario.c_str(),
                     cards[i].settings.c_str(), cards[i].passes, cards[i].wallSeconds, cards[i].apiWrites, cards[i].taintWrites);
      }
    });
  }
  for (auto& w : workers) w.join();
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fputs(json ? scorecardJson(cards).c_str() : scorecardTable(cards).c_str(), stdout);
  if (!json) std::printf("\nThe first pass's plan (/api/plan) against the run:\n\n%s", planTable(cards).c_str());
  if (!json) std::printf("\n%zu runs in %.0f s on %u threads.\n", cards.size(), took, jobs);
  if (!jsonPath.empty()) std::ofstream(jsonPath) << scorecardJson(cards);

  std::vector<Panel> panels;
  for (const auto& c : cards) {
    if (panels.empty() || panels.back().title != c.scenario) panels.push_back({c.scenario, {}});
    panels.back().series.push_back({c.settings, seriesColour(panels.back().series.size()), c.spread});
  }
  std::ofstream(svgPath) << spreadPlot(panels, "CPU% spread (std dev)");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
