// What a pass costs the API server with NODE_VIEW=list and =watch: requests and answer bytes per
// pass, by kind, over simcluster's crowded cluster (nothing may move, every overloaded node's
// pods are listed), and what the nodes view keeps.
//   bench_node_view NODES RUNS [uniform]      uniform: simcluster's generated cluster (every third node
//                                             overloaded, its pods movable: the passes move) instead
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "balance/pass.hpp"
#include "cluster/incluster.hpp"
#include "cluster/nodes_view.hpp"
#include "log.hpp"
#include "simcluster/scenarios.hpp"
#include "simcluster/server.hpp"

using namespace evenkeel;

namespace {

struct Counts {
  size_t requests = 0, nodeRequests = 0;
  uint64_t all = 0, nodes = 0, pods = 0;
};

Counts countsOf(const simcluster::Server& s) {
  Counts c{.requests = 0, .nodeRequests = 0, .all = s.bytesSent(), .nodes = s.nodeBytesSent(), .pods = s.podBytesSent()};
  for (const auto& r : s.requests()) {
    ++c.requests;
    c.nodeRequests += r.target.starts_with("/api/v1/nodes");
  }
  return c;
}

void row(const char* mode, const Counts& a, const Counts& b, int runs, size_t stateBytes, double seconds) {
  auto per = [runs](uint64_t x) { return static_cast<double>(x) / runs; };
  std::printf("mode=%s requests_per_pass=%.1f node_requests_per_pass=%.2f bytes_per_pass=%.0f node_bytes_per_pass=%.0f "
              "pod_bytes_per_pass=%.0f other_bytes_per_pass=%.0f view_state_bytes=%zu pass_s=%.3f\n",
              mode, per(b.requests - a.requests), per(b.nodeRequests - a.nodeRequests), per(b.all - a.all),
              per(b.nodes - a.nodes), per(b.pods - a.pods), per((b.all - a.all) - (b.nodes - a.nodes) - (b.pods - a.pods)),
              stateBytes, seconds / runs);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_node_view NODES RUNS [uniform]\n");
    return 2;
  }
  const int nodes = std::stoi(argv[1]), runs = std::stoi(argv[2]);
  setLogSink([](std::string_view) {});
  auto dir = std::filesystem::temp_directory_path() / ("evenkeel-node-view-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto cluster = std::make_shared<simcluster::Cluster>();
  if (argc > 3 && std::string(argv[3]) == "uniform") simcluster::buildUniformCluster(*cluster, nodes, 30);
  else simcluster::buildCrowdedCluster(*cluster, nodes, 30);
  simcluster::Server server(cluster, dir.string());
  setenv("KUBERNETES_SERVICE_HOST", "127.0.0.1", 1);
  setenv("KUBERNETES_SERVICE_PORT", std::to_string(server.port()).c_str(), 1);
  auto cfg = inClusterConfig(dir.string());
  if (!cfg) return 1;
  Clientset core = *newClientset(*cfg);
  MetricsClient metrics = *newMetricsClient(*cfg);
  auto bus = NewEventBus();
  CordonCustody held;
  RecentMoves recent;
  const PassSettings settings{};
  for (bool watch : {false, true}) {
    std::shared_ptr<NodesView> view;
    std::thread runner;
    if (watch) {
      view = std::make_shared<NodesView>(core);
      runner = std::thread([view] { view->run(); });
      while (!view->Nodes()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    balanceNodes(core, metrics, *bus, settings, held, recent, {}, nullptr, nullptr, view.get());  // connects; not counted
    const Counts before = countsOf(server);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) balanceNodes(core, metrics, *bus, settings, held, recent, {}, nullptr, nullptr, view.get());
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    row(watch ? "watch" : "list", before, countsOf(server), runs, view ? view->StateBytes() : 0, took);
    if (view) {
      std::printf("view_nodes=%zu view_lists=%llu view_watches=%llu\n", view->Size(),
                  static_cast<unsigned long long>(view->Stats().Lists), static_cast<unsigned long long>(view->Stats().Watches));
      view->stop();
      runner.join();
    }
  }
  // With NODE_SELECTOR the view keeps the labels too (simcluster's nodes have two, a real node about ten).
  NodesView labelled(core, NodesViewOptions{.labels = true});
  if (auto list = listAllNodes(core, true)) labelled.Replace(std::move(*list));
  std::printf("view_state_bytes_with_labels=%zu\n", labelled.StateBytes());
  std::filesystem::remove_all(dir);
  std::fflush(stdout);
  std::_Exit(0);  // the view's watch connection may still be open
}
