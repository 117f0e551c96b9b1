// The scenarios where what pods request is not what they use, as in most clusters: the
// scheduler places by requests, the pass moves by use.
#include <cmath>
#include <map>
#include <memory>

#include "balancing/builder.hpp"
#include "balancing/scenarios.hpp"

namespace balancebench {

namespace {

using simcluster::Cluster;
using simcluster::SimPod;

constexpr double pi = 3.14159265358979323846;

// Each owner's use as its pods were built (one pod an owner here): a load that changes scales it.
using BaseUse = std::map<std::string, int64_t>;

std::shared_ptr<BaseUse> remember(Cluster& c) {
  auto base = std::make_shared<BaseUse>();
  for (const auto& p : c.pods())
    if (!p.owners.empty()) (*base)[p.owners.front().uid] = p.cpuMilli;
  return base;
}

void scaleUse(Cluster& c, const BaseUse& base, const std::function<double(const SimPod&)>& factor) {
  c.mutate([&](auto&, std::vector<SimPod>& pods) {
    for (auto& p : pods) {
      if (p.owners.empty() || p.ns != "shop") continue;
      auto it = base.find(p.owners.front().uid);
      if (it != base.end()) p.cpuMilli = std::llround(static_cast<double>(it->second) * factor(p));
    }
  });
}

// 30 nodes of 35-48 % (one in three) and 55-70 %, each pod an owner of its own requesting its use.
void spikyCluster(Cluster& c) {
  Builder b{c, std::mt19937(31)};
  for (int i = 0; i < 30; ++i) {
    std::string n = b.node(i);
    int64_t load = i % 3 == 0 ? b.between(1400, 1900) : b.between(2200, 2800);
    for (int64_t use : b.fillTo({}, load - fixedMilli, 100, 300)) b.pod(n, fmt::format("api-{:04}", b.pods + 1), use, use);
  }
}

}  // namespace

std::vector<Scenario> requestScenarios() {
  auto base = std::make_shared<std::shared_ptr<BaseUse>>();
  return {
      {"40 nodes, 8 hot, requests-blind: few heavy pods that request little",
       [](Cluster& c) {
         Builder b{c, std::mt19937(41)};
         auto hot = hotSet(b.rng, 40, 8);
         int owner = 0;
         for (int i = 0; i < 40; ++i) {
           std::string n = b.node(i);
           if (hot[static_cast<size_t>(i)]) {
             // 3,250-3,600m used, 400m requested: the least requested nodes of the cluster.
             for (int64_t use : b.fillTo(b.sizes(3, 750, 950), b.between(3250, 3600) - fixedMilli, 200, 400))
               b.pod(n, fmt::format("worker-{:03}", ++owner), use, 100);
           } else {
             // 1,500-1,900m used, all of it requested, by pods of owners of three replicas.
             for (int64_t use : b.fillTo({}, b.between(1500, 1900) - fixedMilli, 100, 200))
               b.pod(n, fmt::format("web-{:03}", (owner++ % 40) / 3), use, use);
           }
         }
       }},
      {"100 nodes, every pod requests 250m, use 20m to 2 cores",
       [](Cluster& c) {
         Builder b{c, std::mt19937(250)};
         for (int i = 0; i < 100; ++i) {
           std::string n = b.node(i);
           // Ten pods each; one node in five holds one to three pods of 1-2 cores.
           int heavy = i % 5 == 0 ? static_cast<int>(b.between(1, 3)) : 0;
           for (int k = 0; k < 10; ++k)
             b.pod(n, fmt::format("svc-{:03}", b.pods % 300), k < heavy ? b.between(1000, 2000) : b.between(20, 300), 250);
         }
       }},
      {"30 nodes, spiky: one node over the threshold for a single pass", spikyCluster,
       [base](Cluster& c, int pass) {
         if (pass == 0) *base = remember(c);
         // At the third pass node-004's pods use 1.5 times as much (about 95 %), then as before.
         scaleUse(c, **base, [pass](const SimPod& p) { return pass == 2 && p.nodeName == "node-004" ? 1.5 : 1.0; });
       },
       12},
      {"30 nodes, bursts: one node over for two passes, another from the eighth pass on", spikyCluster,
       [base](Cluster& c, int pass) {
         if (pass == 0) *base = remember(c);
         // node-004's pods at 1.5 times their use at the third and fourth passes; node-010's from the
         // ninth on (1.5 times: 82-105 %), wherever the pass has not moved them away.
         scaleUse(c, **base, [pass](const SimPod& p) {
           bool burst = (p.nodeName == "node-004" && (pass == 2 || pass == 3)) || (p.nodeName == "node-010" && pass >= 8);
           return burst ? 1.5 : 1.0;
         });
       },
       24},
      {"50 nodes, diurnal: every pod's use follows a day compressed into 60 simulated minutes",
       [](Cluster& c) {
         Builder b{c, std::mt19937(24)};
         for (int i = 0; i < 50; ++i) {
           std::string n = b.node(i);
           // At the peak, 45-105 %: the use written here is the peak's.
           for (int64_t use : b.fillTo({}, b.between(1800, 4200) - fixedMilli, 100, 400))
             b.pod(n, fmt::format("shop-{:04}", b.pods + 1), use, std::max<int64_t>(50, use / 2));
         }
       },
       [base](Cluster& c, int pass) {
         if (pass == 0) *base = remember(c);
         // 30 s a pass, 120 passes a day: from the night's 35 % of the peak to the peak at noon.
         double day = static_cast<double>(pass) / 120.0;
         double factor = 0.35 + 0.65 * (1 - std::cos(2 * pi * day)) / 2;
         scaleUse(c, **base, [factor](const SimPod&) { return factor; });
       },
       120},
      {"1,000 nodes, 60 hot, requests from half to twice the use",
       [](Cluster& c) {
         Builder b{c, std::mt19937(1000)};
         auto hot = hotSet(b.rng, 1000, 60);
         for (int i = 0; i < 1000; ++i) {
           std::string n = b.node(i);
           std::vector<int64_t> uses = hot[static_cast<size_t>(i)]
                                           ? b.fillTo(b.sizes(static_cast<int>(b.between(1, 3)), 500, 900), b.between(3300, 4200) - fixedMilli, 20, 200)
                                           : b.sizes(static_cast<int>(b.between(6, 12)), 40, 250);
           for (int64_t use : uses) {
             int64_t request = std::max<int64_t>(10, use * b.between(50, 200) / 100);
             b.pod(n, fmt::format("app-{:05}", b.pods / 2), use, request);
           }
         }
       }},
  };
}

}  // namespace balancebench
