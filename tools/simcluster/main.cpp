// simcluster: a simulated Kubernetes API server for trying the service without a cluster.
//   simcluster [--port N] [--dir DIR] [--token T] [--demo | --nodes N --pods-per-node K [--crowded]]
//              [--no-recreate] [--recreate-after-ms N] [--bind-after-ms N] [--start-after-ms N]
//              [--scheduler default|fewest-pods] [--seed N] [--no-drift] [--traffic]
//              [--fault SPEC]... [--quantity-digits N]
// A deleted pod's replacement is created after --recreate-after-ms (500), bound to a node after
// --bind-after-ms more (200) by the default scheduler's placement (or, with fewest-pods, on the
// schedulable node with the fewest pods), and Running after --start-after-ms more (2000).
// --fault adds a scripted fault (the forms are in faults.hpp), for example
//   --fault endless,path=/api/v1/nodes,exact,times=-1     a node list that never ends
//   --fault trickle,path=/api/v1/pods,delay=500           a blank every half second
//   --fault drop,method=DELETE,applied                    a delete done, its answer lost
// --crowded makes nine in ten generated nodes overloaded by pods a pass may not move.
// --quantity-digits N writes every node's CPU capacity with N more digits (the same amount).
// DIR receives ca.crt and token, so it serves as the service account folder.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "simcluster/faults.hpp"
#include "simcluster/scenarios.hpp"
#include "simcluster/server.hpp"

int main(int argc, char** argv) {
  unsigned short port = 6443;
  std::string dir = "simcluster-sa";
  std::string token = "sim-token";
  bool demo = true;
  int nodes = 0, podsPerNode = 30;
  bool crowded = false;
  bool drifting = true;
  bool traffic = false;  // print the pod traffic so far every second
  simcluster::OwnerPolicy policy{.startAfter = std::chrono::milliseconds(2000)};
  simcluster::SchedulerSettings scheduling{.bindAfter = std::chrono::milliseconds(200)};
  std::vector<simcluster::Fault> faults;
  int quantityDigits = 0;
  const char* usage =
      "usage: simcluster [--port N] [--dir DIR] [--token T] [--demo | --nodes N --pods-per-node K [--crowded]]\n"
      "                  [--no-recreate] [--recreate-after-ms N] [--bind-after-ms N] [--start-after-ms N]\n"
      "                  [--scheduler default|fewest-pods] [--seed N] [--no-drift] [--traffic] [--fault SPEC]... [--quantity-digits N]\n"
      "  SPEC: KIND[,method=M][,path=P][,exact][,query=Q][,skip=N][,times=N][,status=N][,retry-after=S][,delay=MS][,applied][,item=JSON]\n"
      "  KIND: status malformed truncated delay drop stall reset badtls endless trickle interim gzipbomb\n";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--port") port = static_cast<unsigned short>(std::stoi(next()));
    else if (a == "--dir") dir = next();
    else if (a == "--token") token = next();
    else if (a == "--demo") demo = true;
    else if (a == "--nodes") { nodes = std::stoi(next()); demo = false; }
    else if (a == "--pods-per-node") podsPerNode = std::stoi(next());
    else if (a == "--crowded") crowded = true;
    else if (a == "--no-recreate") policy.recreate = false;
    else if (a == "--recreate-after-ms") policy.recreateAfter = std::chrono::milliseconds(std::stoi(next()));
    else if (a == "--bind-after-ms") scheduling.bindAfter = std::chrono::milliseconds(std::stoi(next()));
    else if (a == "--start-after-ms") policy.startAfter = std::chrono::milliseconds(std::stoi(next()));
    else if (a == "--seed") scheduling.seed = std::stoull(next());
    else if (a == "--scheduler") {
      std::string kind = next();
      if (kind != "default" && kind != "fewest-pods") {
        std::fprintf(stderr, "unknown scheduler %s\n%s", kind.c_str(), usage);
        return 2;
      }
      scheduling.placement = kind == "default" ? simcluster::Placement::DefaultScheduler : simcluster::Placement::FewestPods;
    }
    else if (a == "--no-drift") drifting = false;
    else if (a == "--traffic") traffic = true;
    else if (a == "--quantity-digits") quantityDigits = std::stoi(next());
    else if (a == "--fault") {
      auto f = simcluster::parseFault(next());
      if (!f) {
        std::fprintf(stderr, "bad fault %s\n%s", argv[i], usage);
        return 2;
      }
      faults.push_back(*f);
    } else {
      std::fprintf(stderr, "%s", usage);
      return 2;
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The folder receives the server's key and the token: keep it to this user.
  if (!ec) std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  if (ec) {
    std::fprintf(stderr, "cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  auto cluster = std::make_shared<simcluster::Cluster>();
  std::atomic<bool> stop{false};
  std::thread drift;
  cluster->setDefaultPolicy(policy);
  cluster->setScheduler(scheduling);
  if (demo) {
    simcluster::buildDemoCluster(*cluster);
    if (drifting) drift = simcluster::startDrift(*cluster, stop, std::chrono::seconds(3));
  } else {
    if (crowded) simcluster::buildCrowdedCluster(*cluster, nodes, podsPerNode);
    else simcluster::buildUniformCluster(*cluster, nodes, podsPerNode);
    // Render the lists a pass reads before the first request, so that no client waits for it.
    std::printf("simcluster: %d nodes, %d pods; node list %zu bytes, metrics %zu bytes\n", nodes, nodes * podsPerNode,
                cluster->nodeListBytes()->size(), cluster->nodeMetricsListBytes()->size());
  }
  if (quantityDigits > 0) {
    const std::string pad(static_cast<size_t>(quantityDigits), '0');
    cluster->mutate([&](auto& all, auto&) {
      for (auto& [name, node] : all) {  // trailing fraction zeros: "4" -> "4.000...", "3500m" -> "3500.000...m"
        std::string& q = node.cpuCapacity;
        size_t end = q.find_first_not_of("+-0123456789.");
        if (end == std::string::npos) end = q.size();
        q.insert(end, q.substr(0, end).find('.') == std::string::npos ? "." + pad : pad);
      }
    });
  }
  simcluster::Server server(cluster, dir, port, token);
  for (const auto& f : faults) server.addFault(f);
  std::printf("simcluster listening on https://127.0.0.1:%u (service account folder: %s)\n", server.port(), dir.c_str());
  std::fflush(stdout);
  for (;;) {
    std::this_thread::sleep_for(traffic ? std::chrono::seconds(1) : std::chrono::hours(1));
    if (traffic) {
      std::printf("simcluster: pod bytes %llu\n", static_cast<unsigned long long>(server.podBytesSent()));
      std::fflush(stdout);
    }
  }
}
