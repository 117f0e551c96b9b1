// The soak: the real service as a child process against the drifting demo cluster, with random
// faults on about 5 % of the API calls, clients polling the JSON views and the page's files and
// clients holding the live stream. At the end every move the cluster saw must be in the
// service's history and in every stream that was open from the start, no node may be left
// cordoned unless the log says the uncordon failed, and the service's memory, descriptors and
// threads must be flat after warm-up.
//   evenkeel-soak [--seconds N] [--web DIR] [--seed N]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "soak/busy_cluster.hpp"
#include "soak/clients.hpp"
#include "soak/levels.hpp"
#include "soak/service_process.hpp"
#include "soak/verdict.hpp"

#ifndef EVENKEEL_WEBUI_DIR
#define EVENKEEL_WEBUI_DIR "webui"
#endif

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace soak;

struct Options {
  int seconds = 600;
  unsigned seed = 1;
  std::string web = EVENKEEL_WEBUI_DIR;
};

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--seconds") o.seconds = std::stoi(argv[i + 1]);
    else if (a == "--seed") o.seed = static_cast<unsigned>(std::stoul(argv[i + 1]));
    else if (a == "--web") o.web = argv[i + 1];
  }
  return o;
}

std::filesystem::path makePrivateDir() {
  auto dir = std::filesystem::temp_directory_path() / ("evenkeel-soak-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  return dir;
}

// One sample of the service a second for the whole run.
std::vector<Sample> sampleRun(pid_t service, simcluster::Server& api, Clock::time_point start, int seconds) {
  std::vector<Sample> samples;
  while (Clock::now() - start < std::chrono::seconds(seconds)) {
    std::this_thread::sleep_for(1s);
    samples.push_back(sample(service, start));
    api.clearRequests();  // keep the parent's own memory in bounds
  }
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  if (isServiceChild(argc, argv)) return runServiceChild(argv);
  Options opt = parseOptions(argc, argv);
  auto dir = makePrivateDir();
  const double faultShare = 0.05;

  // The cluster and the service.
  auto busy = startBusyCluster(dir.string(), faultShare, opt.seed);
  ServiceLaunch launch{argv[0], dir.string(), busy->api->port(), freePort(), opt.web, (dir / "service.log").string()};
  pid_t service = spawnService(launch);
  if (service < 0) {
    std::perror("posix_spawn");
    return 1;
  }
  std::printf("soak: %d s, service pid %d on :%u, simulated cluster on :%u, random faults on 5%% of calls (seed %u)\n",
              opt.seconds, service, launch.port, launch.apiPort, opt.seed);
  std::fflush(stdout);
  waitForPage(launch.port);

  // The run: clients throughout, the service sampled once a second.
  auto start = Clock::now();
  auto crowd = startCrowd(launch.port);
  std::vector<Sample> samples = sampleRun(service, *busy->api, start, opt.seconds);

  // The end: let the cluster settle so that no move is half done, then read what everyone saw.
  settle(*busy);
  std::this_thread::sleep_for(1s);  // the last stream frames
  Seen seen;
  seen.history = historyOf(launch.port);
  stopCrowd(*crowd);
  seen.exitStatus = stopService(service);
  seen.deleted = busy->cluster->deletedPods();
  busy->cluster->mutate([&](auto& nodes, auto&) { seen.nodes = nodes; });
  seen.faultCounts = busy->api->randomFaultCounts();
  seen.reloads = crowd->reloads;
  readServiceLog(launch.logPath, seen);
  // Flat: the first and the last third of the run after warm-up.
  seen.warmup = std::max(10.0, opt.seconds * 0.2);
  seen.span = (opt.seconds - seen.warmup) / 3;
  seen.early = levelOf(samples, seen.warmup, seen.warmup + seen.span);
  seen.late = levelOf(samples, opt.seconds - seen.span, opt.seconds + 1);

  report(seen, crowd->pollers);
  int failures = judge(seen, crowd->streamers, crowd->pollers);
  std::error_code ec;
  if (failures == 0) std::filesystem::remove_all(dir, ec);
  else std::printf("service log kept at %s\n", launch.logPath.c_str());
  return failures == 0 ? 0 : 1;
}
