// The plan's cost at scale: a 5,000-node cluster with 30 pods a node (150,000 pods), one node in
// ten overloaded, planned as /api/plan plans it (the pods copied from a view, their use joined
// from a pod-metrics list, the passes simulated to 100 moves), RUNS times. Prints the time of
// each step and the peak RSS the plan adds over the cluster's figures already in memory.
//   bench_plan [NODES [PODS_PER_NODE [RUNS]]]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "plan/plan_source.hpp"

using namespace evenkeel;
using namespace evenkeel::plan;
using Clock = std::chrono::steady_clock;

namespace {

long procStatus(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string k;
  long v = 0;
  while (f >> k) {
    if (k == key) {
      f >> v;
      return v;
    }
    f.ignore(1 << 10, '\n');
  }
  return -1;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct HeldPod {
  std::string ns, name, node, kind;
  uint64_t owner;
  int64_t cpu, requestCPU;
};

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int nodes = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int perNode = argc > 2 ? std::atoi(argv[2]) : 30;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  std::mt19937_64 rng(42);
  // What the service holds anyway: the last pass's report and the pods view (here as a vector).
  PassReport report{.Sequence = 1};
  std::vector<HeldPod> pods;
  pods.reserve(static_cast<size_t>(nodes) * perNode);
  for (int n = 0; n < nodes; ++n) {
    std::string name = fmt::format("worker-{:05d}", n);
    const bool hot = n % 10 == 0;
    int64_t used = 0;
    for (int k = 0; k < perNode; ++k) {
      int64_t cpu = hot ? 380 + static_cast<int64_t>(rng() % 200) : 100 + static_cast<int64_t>(rng() % 300);
      used += cpu;
      pods.push_back({k == 0 ? "kube-system" : fmt::format("team-{}", k % 7), fmt::format("checkout-service-{}-7d9f8c6b5-{:05x}{:02d}", k % 13, n, k),
                      name, k == 1 ? "DaemonSet" : "ReplicaSet", static_cast<uint64_t>(k % 13 + 1) * 1000003 + (n % 50),
                      cpu, 100 + static_cast<int64_t>(rng() % 4) * 100});
    }
    report.Nodes.push_back({.Name = name, .Usage = {used, 40 * 1024}, .Capacity = {16000, 64 * 1024},
                            .AllocatableCPUMilli = 15800, .AllocatableMemoryBytes = 62LL << 30, .HasMetrics = true,
                            .HasCapacity = true});
  }
  std::vector<double> copy, join, sim, total;
  size_t moves = 0;
  long addedPeak = 0;
  for (int r = 0; r < runs; ++r) {
    const long base = procStatus("VmRSS:");
    resetPeak();
    auto t0 = Clock::now();
    auto input = planInput(
        report,
        [&](const auto& each) {
          for (const auto& p : pods) {
            each(PodFacts{.Namespace = p.ns, .Name = p.name, .Node = p.node, .Phase = "Running", .OwnerKind = p.kind,
                          .OwnerHash = p.owner, .DaemonSet = p.kind == "DaemonSet", .RequestCPUMilli = p.requestCPU,
                          .RequestMemoryBytes = 256LL << 20});
          }
          return true;
        },
        PassSettings{}, std::chrono::seconds(30), pods.size());
    copy.push_back(secondsSince(t0));
    auto t1 = Clock::now();
    // The pod-metrics list as its decoder leaves it: one entry a pod, in the API's order.
    std::vector<PodUsage> use;
    use.reserve(pods.size());
    for (const auto& p : pods) use.push_back({p.ns, p.name, p.cpu, 200LL << 20});
    addPodUse(*input, use);
    use = {};
    join.push_back(secondsSince(t1));
    auto t2 = Clock::now();
    Plan plan = simulate(std::move(*input));
    sim.push_back(secondsSince(t2));
    total.push_back(secondsSince(t0));
    moves = plan.Moves.size();
    addedPeak = std::max(addedPeak, procStatus("VmHWM:") - base);
  }
  auto median = [](std::vector<double> v) {
    std::ranges::sort(v);
    return v[v.size() / 2];
  };
  std::printf("nodes=%d pods=%zu moves=%zu median_s: copy=%.3f join=%.3f simulate=%.3f total=%.3f worst_total_s=%.3f "
              "added_peak_rss_mib=%.1f\n",
              nodes, pods.size(), moves, median(copy), median(join), median(sim), median(total),
              *std::ranges::max_element(total), static_cast<double>(addedPeak) / 1024);
}
