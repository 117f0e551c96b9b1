#include "service.hpp"

#include <csignal>
#include <cstdlib>
#include <functional>
#include <pthread.h>
#include <thread>

#include "balance/cordon.hpp"
#include "balance/held_cordon.hpp"
#include "balance/pass.hpp"
#include "balance/report_hub.hpp"
#include "cluster/api.hpp"
#include "events/event_bus.hpp"
#include "log.hpp"
#include "settings/settings.hpp"
#include "web/web_ui.hpp"

namespace evenkeel {

namespace {

// Waits for SIGTERM or SIGINT; lifts the cordon a move holds (within about 5 s), then exits.
void watchSignals(sigset_t set, Clientset clientset, HeldCordon& held) {
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  const char* name = sig == SIGTERM ? "SIGTERM" : "SIGINT";
  if (auto node = held.stop()) {
    logf("Received {}, uncordoning node {} before exit", name, *node);
    auto r = uncordonNodeBefore(clientset, *node, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    if (r) {
      logJoin("Succesfuly uncordoned node", *node);
    } else {
      logJoin("Failed to uncordon node", *node, r.error());
    }
  } else {
    logf("Received {}, exiting", name);
  }
  std::_Exit(0);
}

PassSettings passSettings(const Settings& s, const ServiceOptions& options) {
  return PassSettings{.cpuOverloadThreshold = s.CPUOverloadThreshold,
                      .cpuUnderloadThreshold = s.CPUUnderloadThreshold,
                      .memoryOverloadThreshold = s.MemoryOverloadThreshold,
                      .memoryUnderloadThreshold = s.MemoryUnderloadThreshold,
                      .move = {.pollInterval = options.pollInterval,
                               .respawnTimeout = s.PodRespawnTimeout,
                               .cordon = options.cordon}};
}

}  // namespace

int runService(const ServiceOptions& options) {
  const Settings settings = loadSettings();
  // Signals are taken by one thread of our own; every thread started after this inherits the mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A browser or API connection that vanishes mid-write must cost an error value, not the process.
  std::signal(SIGPIPE, SIG_IGN);

  auto config = inClusterConfig(options.serviceAccountDir);
  if (!config) {
    logJoin(config.error());
    return 1;
  }
  auto clientset = newClientset(*config, options.transport);
  if (!clientset) {
    logJoin(clientset.error());
    return 1;
  }
  auto metricsClient = newMetricsClient(*config, options.transport);
  if (!metricsClient) {
    logJoin(metricsClient.error());
    return 1;
  }
  // Lives as long as the process: this function does not return once the threads are started.
  HeldCordon held;
  std::thread(watchSignals, set, *clientset, std::ref(held)).detach();

  auto eventBus = NewEventBus();
  auto reports = std::make_shared<ReportHub>(settings.PodEvictionInterval);
  std::thread([eventBus, cs = *clientset, root = options.webRoot, port = options.port, reports] {
    (void)serveWebUI(eventBus, cs, root, port, reports);
  }).detach();

  const PassSettings pass = passSettings(settings, options);
  const PassWatch watch{.passBegan = [&](ZonedTime at) { reports->PassBegan(at); },
                        .moveBegan = [&](const MoveStart& m) { reports->MoveBegan(m); }};
  for (;;) {
    reports->Publish(balanceNodes(*clientset, *metricsClient, *eventBus, pass, held, watch));
    if (settings.PodEvictionInterval.count() > 0) std::this_thread::sleep_for(settings.PodEvictionInterval);
  }
}

}  // namespace evenkeel
