// The demo: a drifting simulated cluster and the real service against it, with the page on
// http://localhost:8080. Runs as an ordinary user: the service-account folder is a temporary
// one and the page comes from the source tree. Ctrl-C stops everything.
//   evenkeel-demo [--web DIR] [--port N]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "service.hpp"
#include "simcluster/scenarios.hpp"
#include "simcluster/server.hpp"

#ifndef EVENKEEL_WEBUI_DIR
#define EVENKEEL_WEBUI_DIR "webui"
#endif

namespace {
void defaultEnv(const char* name, const char* value) { setenv(name, value, 0); }
}  // namespace

int main(int argc, char** argv) {
  std::string web = EVENKEEL_WEBUI_DIR;
  unsigned short port = 8080;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--web") web = argv[i + 1];
    else if (a == "--port") port = static_cast<unsigned short>(std::stoi(argv[i + 1]));
  }
  auto dir = std::filesystem::temp_directory_path() / ("evenkeel-demo-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // It will hold the simulated cluster's key and token: keep it to this user.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);

  auto cluster = std::make_shared<simcluster::Cluster>();
  simcluster::buildDemoCluster(*cluster);
  cluster->setDefaultPolicy({.recreateAfter = std::chrono::milliseconds(1500), .startAfter = std::chrono::milliseconds(1500)});
  std::atomic<bool> stop{false};
  auto drift = simcluster::startDrift(*cluster, stop, std::chrono::seconds(4));
  drift.detach();
  simcluster::Server server(cluster, dir.string());

  // Short pauses so that moves show within a minute; any of these can be set from outside.
  defaultEnv("POD_EVICTION_INTERVAL", "5");
  defaultEnv("POD_RESPAWN_TIMEOUT", "20");
  defaultEnv("CPU_OVERLOAD_THRESHOLD", "70");
  defaultEnv("CPU_UNDERLOAD_THRESHOLD", "40");
  defaultEnv("CLUSTER_NAME", "demo");
  setenv("KUBERNETES_SERVICE_HOST", "127.0.0.1", 1);
  setenv("KUBERNETES_SERVICE_PORT", std::to_string(server.port()).c_str(), 1);

  std::printf("evenkeel demo: simulated cluster on https://127.0.0.1:%u\n", server.port());
  std::printf("evenkeel demo: open http://localhost:%u  (Ctrl-C stops)\n", port);
  std::fflush(stdout);
  return evenkeel::runService({.serviceAccountDir = dir.string(), .webRoot = web, .port = port});
}
