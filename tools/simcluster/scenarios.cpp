/*
 * Fills a cluster with generated nodes and pods, and can then keep their CPU use changing from a
 * background thread. Names, placement and starting loads come from arithmetic on loop counters, so
 * a builder called with the same arguments adds the same objects each time. The two load threads
 * use fixed random seeds and change pods through the cluster's mutate call, one call per period.
 * They hold references to the cluster and the stop flag, so both must outlive the thread, and the
 * caller must set the flag and join.
 */
#include "simcluster/scenarios.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <random>

namespace simcluster {

void buildDemoCluster(Cluster& c) {
  for (int i = 1; i <= 6; ++i) {
    c.addNode(SimNode{.name = fmt::format("worker-{}", i), .cpuCapacity = "4", .memoryCapacity = "16Gi"});
  }
  const char* apps[] = {"shop-frontend", "shop-cart", "shop-checkout", "web-api", "web-static", "search", "billing", "images"};
  int n = 0;
  for (int a = 0; a < 8; ++a) {
    std::string ns = a < 3 ? "shop" : (a < 5 ? "web" : "apps");
    SimOwner owner{.kind = "ReplicaSet", .name = fmt::format("{}-7d9f8", apps[a]), .uid = fmt::format("rs-uid-{}", a)};
    // n runs on across the apps, from 0 to 39, so the spread below covers all forty pods: 28 land
    // on the first two workers (16 and 12) and the other 12 on workers 3 to 6.
    for (int k = 0; k < 5; ++k, ++n) {
      // Most of the load starts on worker-1 and worker-2.
      int node = n % 10 < 7 ? 1 + n % 2 : 3 + n % 4;
      // The multiplier is odd, so its product modulo 2^20 differs for each n and no two pods share
      // a suffix; n = 1 gives 09e37. CPU use lies between 150 and 349 millicores: n = 6 gives 150
      // + 222 % 200 = 172.
      c.addPod(SimPod{.ns = ns,
                      .name = fmt::format("{}-{:05x}", owner.name, (n * 40503u) & 0xFFFFF),
                      .nodeName = fmt::format("worker-{}", node),
                      .owners = {owner},
                      .cpuMilli = 150 + (n * 37) % 200});
    }
  }
  for (int i = 1; i <= 6; ++i) {
    c.addPod(SimPod{.ns = "monitoring",
                    .name = fmt::format("node-exporter-{:05x}", i * 7919),
                    .nodeName = fmt::format("worker-{}", i),
                    .owners = {{.kind = "DaemonSet", .name = "node-exporter", .uid = "ds-uid-1"}},
                    .cpuMilli = 20});
  }
  c.addPod(SimPod{.ns = "kube-system", .name = "coredns-5d78c-abcde", .nodeName = "worker-1",
                  .owners = {{.kind = "ReplicaSet", .name = "coredns-5d78c", .uid = "rs-uid-dns"}}, .cpuMilli = 50});
  c.addPod(SimPod{.ns = "kube-system", .name = "coredns-5d78c-fghij", .nodeName = "worker-2",
                  .owners = {{.kind = "ReplicaSet", .name = "coredns-5d78c", .uid = "rs-uid-dns"}}, .cpuMilli = 50});
  c.addPod(SimPod{.ns = "logging", .name = "log-shipper-0", .nodeName = "worker-1",
                  .owners = {{.kind = "StatefulSet", .name = "log-shipper", .uid = "sts-uid-1"}}, .hostPath = true,
                  .cpuMilli = 120});
}

void buildUniformCluster(Cluster& c, int nodes, int podsPerNode) {
  for (int i = 1; i <= nodes; ++i) {
    std::string name = fmt::format("node-{:05}", i);
    c.addNode(SimNode{.name = name, .cpuCapacity = "8", .memoryCapacity = "32Gi", .images = 50});
    SimOwner owner{.kind = "ReplicaSet", .name = fmt::format("app-{:05}", i), .uid = fmt::format("rs-{:05}", i)};
    for (int k = 0; k < podsPerNode; ++k) {
      // Every third node is the loaded one. With 30 pods each, it uses 9000 millicores of its 8
      // cores, while the others use 3000.
      c.addPod(SimPod{.ns = "default", .name = fmt::format("app-{:05}-{:04}", i, k), .nodeName = name, .owners = {owner},
                      .cpuMilli = (i % 3 == 0) ? 300 : 100});
    }
  }
}

void buildCrowdedCluster(Cluster& c, int nodes, int podsPerNode) {
  const SimOwner daemons{.kind = "DaemonSet", .name = "node-agent", .uid = "ds-node-agent"};
  for (int i = 1; i <= nodes; ++i) {
    std::string name = fmt::format("node-{:05}", i);
    c.addNode(SimNode{.name = name, .cpuCapacity = "8", .memoryCapacity = "32Gi", .images = 50});
    // With fewer than ten nodes none is quiet, and so there is no underloaded node.
    bool quiet = i % 10 == 0;
    SimOwner owner{.kind = "ReplicaSet", .name = fmt::format("app-{:05}", i), .uid = fmt::format("rs-{:05}", i)};
    for (int k = 0; k < podsPerNode; ++k) {
      SimPod p{.ns = "default", .name = fmt::format("app-{:05}-{:04}", i, k), .nodeName = name, .owners = {owner},
               .cpuMilli = quiet ? 100 : 300};
      // Each pod of a crowded node gets exactly one reason to stay, by its index: namespace, owner
      // or volume. With 30 pods that makes ten of each kind, 9000 millicores in all on 8 cores,
      // against 3000 on a quiet node.
      if (!quiet && k % 3 == 0) p.ns = "kube-system";
      if (!quiet && k % 3 == 1) p.owners = {daemons};
      if (!quiet && k % 3 == 2) p.hostPath = true;
      c.addPod(std::move(p));
    }
  }
}

// The stop flag is read once per round, so joining the thread can take up to a whole period.
std::thread startDrift(Cluster& c, std::atomic<bool>& stop, std::chrono::milliseconds period) {
  return std::thread([&c, &stop, period] {
    std::mt19937 rng(42);
    while (!stop) {
      std::this_thread::sleep_for(period);
      c.mutate([&](auto&, std::vector<SimPod>& pods) {
        // The range is not centred on zero: a step averages +5 millicores, so loads creep upward
        // until the clamp at 700 holds them.
        std::uniform_int_distribution<int> step(-60, 70);
        for (auto& p : pods) {
          if (p.owners.empty() || p.owners.front().kind == "DaemonSet") continue;
          p.cpuMilli = std::clamp<int64_t>(p.cpuMilli + step(rng), 50, 700);
        }
      });
    }
  });
}

std::thread startDemoLoad(Cluster& c, std::atomic<bool>& stop, std::chrono::milliseconds period) {
  return std::thread([&c, &stop, period] {
    using namespace std::chrono;
    std::mt19937 rng(7);
    const auto start = steady_clock::now();
    while (!stop) {
      std::this_thread::sleep_for(period);
      // Whole seconds since the thread began, wrapped at 120. Phases follow the clock and not the
      // number of changes, so a longer period means fewer steps in each phase.
      const auto t = duration_cast<seconds>(steady_clock::now() - start) % 120;
      c.mutate([&](auto&, std::vector<SimPod>& pods) {
        auto movable = [](const SimPod& p) { return !p.owners.empty() && p.owners.front().kind != "DaemonSet"; };
        if (t < 70s) {
          std::uniform_int_distribution<int> step(-15, 15);
          for (auto& p : pods)
            if (movable(p)) p.cpuMilli = std::clamp<int64_t>(p.cpuMilli + step(rng), 50, 700);
        } else if (t < 100s) {
          // The cut repeats every period, so use falls quickly: 400 goes to 300, 225, then 168,
          // and stops at 60. A pod that had wandered down to 50 is lifted to 60.
          for (auto& p : pods)
            if (movable(p)) p.cpuMilli = std::max<int64_t>(60, p.cpuMilli * 3 / 4);
        } else {
          // Counts movable pods, not CPU use, and counts afresh every period, so the surge follows
          // the pods if they are moved. On a tie the node whose name sorts first is taken; with no
          // pods at all there is no busiest node, hence the check against end() below.
          std::map<std::string, int> count;
          for (const auto& p : pods) count[p.nodeName] += movable(p);
          auto busiest = std::max_element(count.begin(), count.end(), [](auto& a, auto& b) { return a.second < b.second; });
          for (auto& p : pods)
            if (movable(p) && busiest != count.end() && p.nodeName == busiest->first) p.cpuMilli = std::min<int64_t>(650, p.cpuMilli + 90);
        }
      });
    }
  });
}

}  // namespace simcluster
