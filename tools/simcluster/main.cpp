// simcluster: a simulated Kubernetes API server for trying the service without a cluster.
//   simcluster [--port N] [--dir DIR] [--token T] [--demo | --nodes N --pods-per-node K]
//              [--no-recreate] [--recreate-after-ms N] [--no-drift]
// DIR receives ca.crt and token, so it serves as the service account folder.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "simcluster/scenarios.hpp"
#include "simcluster/server.hpp"

int main(int argc, char** argv) {
  unsigned short port = 6443;
  std::string dir = "simcluster-sa";
  std::string token = "sim-token";
  bool demo = true;
  int nodes = 0, podsPerNode = 30;
  bool drifting = true;
  simcluster::OwnerPolicy policy;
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
    else if (a == "--no-recreate") policy.recreate = false;
    else if (a == "--recreate-after-ms") policy.recreateAfter = std::chrono::milliseconds(std::stoi(next()));
    else if (a == "--no-drift") drifting = false;
    else {
      std::fprintf(stderr, "usage: simcluster [--port N] [--dir DIR] [--token T] [--demo | --nodes N --pods-per-node K]\n"
                   "                  [--no-recreate] [--recreate-after-ms N] [--no-drift]\n");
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
  if (demo) {
    simcluster::buildDemoCluster(*cluster);
    if (drifting) drift = simcluster::startDrift(*cluster, stop, std::chrono::seconds(3));
  } else {
    simcluster::buildUniformCluster(*cluster, nodes, podsPerNode);
    // Render the lists a pass reads before the first request, so that no client waits for it.
    std::printf("simcluster: %d nodes, %d pods; node list %zu bytes, metrics %zu bytes\n", nodes, nodes * podsPerNode,
                cluster->nodeListBytes()->size(), cluster->nodeMetricsListBytes()->size());
  }
  simcluster::Server server(cluster, dir, port, token);
  std::printf("simcluster listening on https://127.0.0.1:%u (service account folder: %s)\n", server.port(), dir.c_str());
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
