#include "service.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <functional>
#include <memory>
#include <optional>
#include <pthread.h>
#include <thread>

#include "balance/custody.hpp"
#include "balance/load_memory.hpp"
#include "balance/pass.hpp"
#include "balance/move_kube_event.hpp"
#include "page/leader_json.hpp"
#include "page/loop_liveness.hpp"
#include "page/report_hub.hpp"
#include "cluster/api.hpp"
#include "cluster/nodes_view.hpp"
#include "cluster/pods_view.hpp"
#include "events/event_bus.hpp"
#include "leader/elector.hpp"
#include "log.hpp"
#include "metrics/service_metrics.hpp"
#include "settings/settings.hpp"
#include "web/web_ui.hpp"

namespace evenkeel {

namespace {

// Every signal whose default action ends the process and that comes from outside rather than
// from a fault of its own (SIGSEGV and the like stay as they are; SIGPIPE is ignored).
sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT, SIGVTALRM, SIGPROF, SIGIO,
                  SIGPWR, SIGXCPU, SIGXFSZ})
    sigaddset(&set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  return set;
}

std::string signalName(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

// Waits for an ending signal; lifts the cordon a move holds (the custody waits for a write in
// flight first), then releases the Lease when leading (within about 3 s more), then exits.
void watchSignals(sigset_t set, Clientset clientset, CordonCustody& custody, Elector* elector,
                  std::function<void()> atExit) {
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  auto leftCordoned = custody.stop(clientset, "Received " + signalName(sig));
  if (elector) elector->release(leftCordoned, std::chrono::steady_clock::now() + std::chrono::seconds(3));
  if (atExit) atExit();
  std::_Exit(0);
}

// The value of the cordon mark: the service named by the namespace it runs in, so that two
// installations in one cluster never lift each other's cordons.
std::string cordonMarker(const std::string& podNamespace) {
  return podNamespace.empty() ? "evenkeel" : "evenkeel/" + podNamespace;
}

PassSettings passSettings(const Settings& s, const ServiceOptions& options) {
  return PassSettings{.cpuOverloadThreshold = s.CPUOverloadThreshold,
                      .cpuUnderloadThreshold = s.CPUUnderloadThreshold,
                      .memoryOverloadThreshold = s.MemoryOverloadThreshold,
                      .memoryUnderloadThreshold = s.MemoryUnderloadThreshold,
                      .move = {.pollInterval = options.pollInterval,
                               .respawnTimeout = s.PodRespawnTimeout,
                               .cordon = options.cordon},
                      .guards = s.Guards,
                      .podChoice = s.PodChoice,
                      .smoothing = s.Smoothing,
                      .scope = s.Scope,
                      .placement = s.Placement,
                      .moves = s.Moves};
}

}  // namespace

int runService(const ServiceOptions& options) {
  const Settings settings = loadSettings();
  // Signals are taken by one thread of our own; every thread started after this inherits the mask.
  sigset_t set = endingSignals();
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
  // These live as long as the process: this function does not return once the threads are started.
  auto reports = std::make_shared<ReportHub>(settings.PodEvictionInterval);
  reports->SetLeadership(leaderJson(std::nullopt), "");
  // What /healthz judges the loop by: pass ends, or a standby's rounds of following the Lease.
  auto liveness = std::make_shared<LoopLiveness>(settings.PodEvictionInterval, settings.PodRespawnTimeout);
  std::unique_ptr<CordonCustody> custody;
  std::unique_ptr<Elector> elector;
  if (settings.LeaderElection) {
    auto cfg = electionConfig(config->Namespace, options.serviceAccountDir + "/namespace", options.election);
    if (!cfg) {
      logJoin(cfg.error());
      return 1;
    }
    logf("Leader election: lease {}/{} as {}", cfg->Namespace, cfg->Name, cfg->Identity);
    // Writes allowed while leading with at least a retry period of the Lease left, each hold
    // noted on the Lease first.
    custody = std::make_unique<CordonCustody>(cfg->Identity, cfg->timings.retryPeriod, [&elector] { return elector->renewNow(); });
    CordonCustody& c = *custody;
    elector = std::make_unique<Elector>(
        *clientset, *cfg,
        LeadershipHooks{.startedLeading = [&c](auto until, const std::string& leftover) { c.startLeading(until, leftover); },
                        .renewed = [&c](auto until) { c.allowUntil(until); },
                        .stoppedLeading = [&c, cs = *clientset](const std::string& lost, auto liftBy) { c.revoke(cs, lost, liftBy); },
                        .noted = [&c] { return c.noted(); },
                        .seen = [reports, liveness](const LeaderView& v) {
                          reports->SetLeadership(leaderJson(v), leadershipText(v));
                          metrics::recordLeading(v.leading);
                          noteLeaseRound(*liveness, v.leading);
                        }});
    reports->SetLeadership(leaderJson(elector->view()), leadershipText(elector->view()));
    metrics::recordLeading(false);
  } else {
    custody = std::make_unique<CordonCustody>(replicaIdentity().value_or(""));
  }
  reports->KnowCordons([&c = *custody] { return c.cordonsHeld(); });
  custody->taints().keepSoftLeftovers(settings.Placement.SoftTaint);
  std::thread(watchSignals, set, *clientset, std::ref(*custody), elector.get(), options.atExit).detach();

  auto eventBus = NewEventBus();
  // One list and one watch of the pods for every page, however many are open.
  auto pods = std::make_shared<PodsView>(*clientset, PodsViewOptions{.keepBinds = settings.Moves.Wait == MoveWait::Bound});
  std::thread([pods] { pods->run(); }).detach();
  // A move's real replacement is looked for in the same view; its Event waits for the verdict.
  reports->FollowMoves({.ownedPods = [pods](const std::string& owner) { return pods->PodsOwnedBy(owner); },
                        .respawnTimeout = settings.PodRespawnTimeout,
                        .judged = [cs = *clientset, cause = MoveCause{.CPUOverloadThreshold = settings.CPUOverloadThreshold,
                                                                      .RespawnTimeout = settings.PodRespawnTimeout}](
                                      const MoveRecord& m) { recordMoveEvent(cs, m, cause); }});
  // /api/plan simulates the passes with the pass's own settings, from the hub's latest pass.
  auto plans = std::make_shared<plan::PlanSource>();
  plans->hub = reports;
  plans->pods = pods;
  plans->metricsClient = *metricsClient;
  plans->settings = passSettings(settings, options);
  plans->pause = settings.PodEvictionInterval;
  std::thread([eventBus, cs = *clientset, root = options.webRoot, port = options.port, reports, pods, liveness,
               listen = options.listen, plans] {
    (void)startWebUI(eventBus, cs, root, port, reports,
                     WebServerOptions{.pods = pods, .liveness = liveness, .plan = plans, .listen = listen});
  }).detach();

  if (elector) std::thread([e = elector.get()] { e->run(); }).detach();

  PassSettings pass = passSettings(settings, options);
  if (pass.move.cordon.marker.empty()) pass.move.cordon.marker = cordonMarker(config->Namespace);
  pass.move.wait = settings.Moves.Wait;
  pass.move.podsView = pods.get();
  const PassWatch watch{.passBegan = [&](ZonedTime at) { reports->PassBegan(at); },
                        .moveBegan = [&](const MoveStart& m) { reports->MoveBegan(m); },
                        .ownedPods = [pods](const std::string& owner) { return pods->PodsOwnedBy(owner); },
                        .movesPlanned = [&](size_t n) { reports->MovesPlanned(n); },
                        .moveEnded = [&](const std::string& ns, const std::string& pod) { reports->MoveEnded(ns, pod); }};
  RecentMoves recent;  // what the cooldown remembers from pass to pass
  // What the smoothing, the hysteresis and the count of undone moves remember; only when asked for.
  std::unique_ptr<LoadMemory> memory;
  if (pass.smoothing.on() || pass.guards.OwnerCooldown) {
    memory = std::make_unique<LoadMemory>(pass.smoothing);
    metrics::countUndoneMoves();
  }
  // Several moves a pass run on threads made now, once (beyond 512, a move waits for a free one).
  std::optional<MoveCrew> crew;
  if (settings.Moves.several()) {
    crew.emplace(std::min<size_t>(static_cast<size_t>(settings.Moves.MaxMovesPerPass), 512));
    custody->allowHolds(static_cast<size_t>(settings.Moves.MaxMovesPerPass));
  }
  // NODE_VIEW=watch: one list and a watch of the nodes instead of a list every pass.
  std::shared_ptr<NodesView> nodesView;
  if (settings.NodeView == NodeView::Watch) {
    nodesView = std::make_shared<NodesView>(*clientset, NodesViewOptions{.labels = pass.scope.NodeSelector.has_value()});
    std::thread([nodesView] { nodesView->run(); }).detach();
  }
  for (;;) {
    if (elector) {
      const bool wasLeading = elector->view().leading;
      elector->waitToLead();
      if (!wasLeading && memory) memory->forgetLoad();  // readings from before the standby are stale
    }
    reports->Publish(balanceNodes(*clientset, *metricsClient, *eventBus, pass, *custody, recent, watch, memory.get(),
                                  crew ? &*crew : nullptr, nodesView.get()));
    notePassEnded(*liveness);
    if (settings.PodEvictionInterval.count() > 0) std::this_thread::sleep_for(settings.PodEvictionInterval);
  }
}

}  // namespace evenkeel
