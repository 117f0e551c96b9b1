// What the scenarios build clusters with: 4-core nodes that each run a DaemonSet pod and a
// kube-system pod no pass may move, and owned pods with a CPU use and a CPU request of their own.
// Pods were created a day before the run starts. Seeded: the same cluster every time.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "simcluster/state.hpp"

namespace balancebench {

// Pods on a node use what is left of a load after its base (100m) and the two fixed pods (50m).
inline constexpr int64_t fixedMilli = 150;

struct Builder {
  simcluster::Cluster& cluster;
  std::mt19937 rng;
  int pods = 0;
  std::chrono::system_clock::time_point created = std::chrono::system_clock::now() - std::chrono::hours(24);

  int64_t between(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); }

  std::string node(int i) {
    std::string name = fmt::format("node-{:03}", i);
    cluster.addNode({.name = name, .cpuCapacity = "4", .memoryCapacity = "16Gi", .baseCPUMilli = 100});
    cluster.addPod({.ns = "monitoring", .name = fmt::format("node-exporter-{:03}", i), .uid = fmt::format("ds-pod-{}", i),
                    .nodeName = name, .owners = {{.kind = "DaemonSet", .name = "node-exporter", .uid = "ds-1"}},
                    .cpuMilli = 30, .cpuRequest = "30m", .created = created});
    cluster.addPod({.ns = "kube-system", .name = fmt::format("kube-proxy-{:03}", i), .uid = fmt::format("sys-pod-{}", i),
                    .nodeName = name, .owners = {{.kind = "ReplicaSet", .name = "kube-proxy", .uid = fmt::format("sys-rs-{}", i)}},
                    .cpuMilli = 20, .cpuRequest = "20m", .created = created});
    return name;
  }

  // One pod of `owner` (a ReplicaSet of that name) using `cpu` and requesting `request` millicores.
  void pod(const std::string& node, const std::string& owner, int64_t cpu, int64_t request) {
    ++pods;
    cluster.addPod({.ns = "shop", .name = fmt::format("{}-{}", owner, pods), .uid = fmt::format("pod-{}", pods), .nodeName = node,
                    .owners = {{.kind = "ReplicaSet", .name = owner, .uid = "rs-" + owner}}, .cpuMilli = cpu,
                    .cpuRequest = fmt::format("{}m", request), .created = created});
  }

  // Pods of an owner each, in a shuffled order, so that size and listing order are unrelated;
  // each requests what it uses.
  void place(const std::string& node, std::vector<int64_t> sizes) {
    std::shuffle(sizes.begin(), sizes.end(), rng);
    for (int64_t cpu : sizes) pod(node, fmt::format("app-{:04}", pods + 1), cpu, cpu);
  }

  // `count` sizes of lo..hi millicores each.
  std::vector<int64_t> sizes(int count, int64_t lo, int64_t hi) {
    std::vector<int64_t> out;
    for (int i = 0; i < count; ++i) out.push_back(between(lo, hi));
    return out;
  }
  // Sizes of lo..hi added to `have` until they reach `total` millicores.
  std::vector<int64_t> fillTo(std::vector<int64_t> have, int64_t total, int64_t lo, int64_t hi) {
    int64_t sum = 0;
    for (int64_t s : have) sum += s;
    while (sum < total) {
      int64_t s = between(lo, hi);
      have.push_back(s);
      sum += s;
    }
    return have;
  }
};

inline std::vector<bool> hotSet(std::mt19937& rng, int nodes, int hot) {
  std::vector<bool> is(static_cast<size_t>(nodes), false);
  std::fill(is.begin(), is.begin() + hot, true);
  std::shuffle(is.begin(), is.end(), rng);
  return is;
}

}  // namespace balancebench
