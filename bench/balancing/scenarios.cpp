#include "balancing/scenarios.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <random>

namespace balancebench {

namespace {

using simcluster::Cluster;

// Adds nodes and pods; pods of a node are listed in the order given to `place`.
struct Builder {
  Cluster& cluster;
  std::mt19937 rng;
  int pods = 0;

  int64_t between(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); }

  std::string node(int i) {
    std::string name = fmt::format("node-{:03}", i);
    cluster.addNode({.name = name, .cpuCapacity = "4", .memoryCapacity = "16Gi", .baseCPUMilli = 100});
    // What no pass may move: a DaemonSet pod and a system pod.
    cluster.addPod({.ns = "monitoring", .name = fmt::format("node-exporter-{:03}", i), .uid = fmt::format("ds-pod-{}", i),
                    .nodeName = name, .owners = {{.kind = "DaemonSet", .name = "node-exporter", .uid = "ds-1"}},
                    .cpuMilli = 30});
    cluster.addPod({.ns = "kube-system", .name = fmt::format("kube-proxy-{:03}", i), .uid = fmt::format("sys-pod-{}", i),
                    .nodeName = name, .owners = {{.kind = "ReplicaSet", .name = "kube-proxy", .uid = fmt::format("sys-rs-{}", i)}},
                    .cpuMilli = 20});
    return name;
  }

  // The pods in a shuffled order, so that size and listing order are unrelated.
  void place(const std::string& node, std::vector<int64_t> sizes) {
    std::shuffle(sizes.begin(), sizes.end(), rng);
    for (int64_t cpu : sizes) {
      ++pods;
      std::string owner = fmt::format("app-{:04}", pods);
      cluster.addPod({.ns = "shop", .name = owner + "-0", .uid = fmt::format("pod-{}", pods), .nodeName = node,
                      .owners = {{.kind = "ReplicaSet", .name = owner, .uid = "rs-" + owner}}, .cpuMilli = cpu});
    }
  }

  // `count` pods of lo..hi millicores each.
  std::vector<int64_t> sizes(int count, int64_t lo, int64_t hi) {
    std::vector<int64_t> out;
    for (int i = 0; i < count; ++i) out.push_back(between(lo, hi));
    return out;
  }
  // Small pods of lo..hi added to `have` until the node's pods reach `total` millicores.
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

std::vector<bool> hotSet(std::mt19937& rng, int nodes, int hot) {
  std::vector<bool> is(static_cast<size_t>(nodes), false);
  std::fill(is.begin(), is.begin() + hot, true);
  std::shuffle(is.begin(), is.end(), rng);
  return is;
}

// Pods on a node use what is left of `usage` after its base (100m) and the two fixed pods (50m).
constexpr int64_t fixedMilli = 150;

}  // namespace

std::vector<Scenario> scenarios() {
  return {
      {"100 nodes, 20 hot, mixed sizes",
       [](Cluster& c) {
         Builder b{c, std::mt19937(21)};
         auto hot = hotSet(b.rng, 100, 20);
         for (int i = 0; i < 100; ++i) {
           std::string n = b.node(i);
           if (hot[static_cast<size_t>(i)]) {
             auto big = b.sizes(static_cast<int>(b.between(1, 3)), 500, 900);
             auto mid = b.sizes(static_cast<int>(b.between(2, 4)), 150, 300);
             big.insert(big.end(), mid.begin(), mid.end());
             b.place(n, b.fillTo(big, b.between(3300, 4300) - fixedMilli, 10, 60));
           } else {
             b.place(n, b.sizes(static_cast<int>(b.between(8, 12)), 40, 160));
           }
         }
       }},
      {"30 nodes, 6 very hot, large pods",
       [](Cluster& c) {
         Builder b{c, std::mt19937(30)};
         auto hot = hotSet(b.rng, 30, 6);
         for (int i = 0; i < 30; ++i) {
           std::string n = b.node(i);
           if (hot[static_cast<size_t>(i)]) {
             b.place(n, b.fillTo(b.sizes(5, 300, 1200), b.between(4400, 5600) - fixedMilli, 20, 80));
           } else {
             b.place(n, b.sizes(static_cast<int>(b.between(6, 8)), 80, 140));
           }
         }
       }},
      {"100 nodes, 20 hot, small pods only",
       [](Cluster& c) {
         Builder b{c, std::mt19937(100)};
         auto hot = hotSet(b.rng, 100, 20);
         for (int i = 0; i < 100; ++i) {
           std::string n = b.node(i);
           if (hot[static_cast<size_t>(i)]) {
             b.place(n, b.fillTo({}, b.between(3400, 4000) - fixedMilli, 20, 80));
           } else {
             b.place(n, b.sizes(static_cast<int>(b.between(8, 12)), 40, 160));
           }
         }
       }},
      {"40 nodes, 10 hot, little room, pods too big to fit",
       [](Cluster& c) {
         Builder b{c, std::mt19937(40)};
         auto hot = hotSet(b.rng, 40, 10);
         for (int i = 0; i < 40; ++i) {
           std::string n = b.node(i);
           if (hot[static_cast<size_t>(i)]) {
             auto big = b.sizes(1, 1500, 1900);  // larger than any node's room
             auto mid = b.sizes(2, 300, 600);
             big.insert(big.end(), mid.begin(), mid.end());
             b.place(n, b.fillTo(big, b.between(3400, 3900) - fixedMilli, 20, 80));
           } else {
             b.place(n, b.fillTo({}, b.between(1760, 1920) - fixedMilli, 120, 160));
           }
         }
       }},
      {"50 nodes, 15 hot, 10 cold with room for little more than the excess",
       [](Cluster& c) {
         Builder b{c, std::mt19937(50)};
         for (int i = 0; i < 50; ++i) {
           std::string n = b.node(i);
           if (i % 10 < 3) {  // hot
             auto big = b.sizes(static_cast<int>(b.between(1, 2)), 400, 900);
             b.place(n, b.fillTo(big, b.between(3350, 3700) - fixedMilli, 20, 120));
           } else if (i % 5 == 3) {  // cold: 42-48 %, about 1,400m of room each
             b.place(n, b.fillTo({}, b.between(1680, 1920) - fixedMilli, 100, 160));
           } else {  // neither: 55-75 %, with more pods than any cold node
             b.place(n, b.fillTo({}, b.between(2200, 3000) - fixedMilli, 40, 90));
           }
         }
       }},
  };
}

}  // namespace balancebench
