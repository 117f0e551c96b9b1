// Decoding throughput and peak memory of the list decoders against a full DOM parse
// (boost::json::parse) of the same bytes: a 5,000-node list with realistic node status
// (50 images each) and a 150,000-pod list. One mode per process, so peak RSS is its own.
//   bench_decode nodes|pods stream|dom|requests [repeats] [rich|pass|scope]
// `requests`: pods with their requests, as the pods view reads them. `rich`: nodes with two labels
// more, pods with labels, an annotation and a priority; `pass`: the same pods decoded as a pass
// lists them (also their priority and move annotation); `scope`: the same lists, the decoders also
// reading the labels (POD_SELECTOR, NODE_SELECTOR).
#include <malloc.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "cluster/list_decoders.hpp"
#include "measure/proc_status.hpp"
#include "simcluster/scenarios.hpp"
#include "simcluster/state.hpp"

namespace {

// Restarts VmHWM from the current RSS.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_decode nodes|pods stream|dom|requests [repeats]\n");
    return 2;
  }
  std::string what = argv[1], how = argv[2];
  int repeats = argc > 3 ? std::stoi(argv[3]) : 5;
  std::string variant = argc > 4 ? argv[4] : "";
  bool labels = variant == "scope", scope = labels || variant == "pass", rich = scope || variant == "rich";
  std::string body;
  {
    simcluster::Cluster c;
    if (what == "nodes") {
      for (int i = 1; i <= 5000; ++i) {
        simcluster::SimNode n{.name = "node-" + std::to_string(i), .cpuCapacity = "8", .memoryCapacity = "32Gi", .images = 50};
        if (rich) n.labels = {{"pool", i % 2 ? "general" : "gpu"}, {"topology.kubernetes.io/zone", "zone-" + std::to_string(i % 3)}};
        c.addNode(n);
      }
      body = c.nodeListJson();
    } else {
      c.addNode({.name = "node-1"});
      for (int i = 0; i < 150000; ++i) {
        simcluster::SimPod p{.ns = "default", .name = "app-" + std::to_string(i), .nodeName = "node-" + std::to_string(i % 5000),
                             .owners = {{.kind = "ReplicaSet", .name = "app", .uid = "rs-" + std::to_string(i / 30)}}};
        if (rich) {
          p.labels = {{"app", "app"}, {"pod-template-hash", std::to_string(i / 30)}, {"tier", "web"}};
          p.annotations = {{"kubectl.kubernetes.io/restartedAt", "2026-01-01T00:00:00Z"}};
          p.priority = i % 10 ? 0 : 1000;
        }
        c.addPod(p);
      }
      body = c.podListJson("", "");
    }
  }
  malloc_trim(0);  // hand back what building the body freed, so the peak below is the decoder's own
  long base = procStatus("VmRSS:");
  resetPeak();
  double best = 1e100;
  size_t items = 0;
  for (int r = 0; r < repeats; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    if (how == "dom") {
      auto v = boost::json::parse(body);
      items = v.as_object().at("items").as_array().size();
    } else if (what == "nodes") {
      std::vector<evenkeel::ObjectLabels> nodeLabels;
      auto nodes = evenkeel::decodeNodeList(body, false, labels ? &nodeLabels : nullptr);
      if (!nodes) return 1;
      items = nodes->size();
    } else {
      size_t n = 0;
      auto ok = evenkeel::decodePodList(body, [&](evenkeel::Pod&&) { ++n; }, how == "requests", scope, labels);
      if (!ok) return 1;
      items = n;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::min(best, s);
  }
  double mb = static_cast<double>(body.size()) / 1e6;
  std::printf("%-5s %-6s body %.1f MB, %zu items, best of %d: %.3f s, %.0f MB/s, peak RSS above the body %.1f MB\n",
              what.c_str(), how.c_str(), mb, items, repeats, best, mb / best, static_cast<double>(procStatus("VmHWM:") - base) / 1024);
  return 0;
}
