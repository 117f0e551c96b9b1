// The service's own metrics, one process-wide set, and the calls that feed them from the pass,
// the cluster client and the web server. Every record call is a few relaxed atomic operations
// (a pass publishes its node table by swapping one pointer) and never waits for a scrape.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/registry.hpp"

namespace evenkeel::metrics {

// One node as the last pass saw it. A ratio below 0 was not known (no capacity or no usage).
struct NodeLoad {
  std::string Name;
  double CPURatio = -1;
  double MemoryRatio = -1;
  const char* Class = "neither";  // "overloaded", "underloaded" or "neither"
  bool Cordoned = false;
};

struct ServiceMetrics {
  CounterFamily moves{"evenkeel_moves_total",
                      "Pods moved off an overloaded node, by how the wait for a replacement ended and what the move "
                      "did; counted when judged, at the first pass after the replacement was bound.",
                      {"outcome", "effect"}};
  CounterFamily uncordonFailures{"evenkeel_uncordon_failures_total",
                                 "Moves after which the source node could not be made schedulable again."};
  CounterFamily passes{"evenkeel_passes_total", "Balancing passes, by how they ended.", {"outcome"}};
  // `rule` as the pass report's "skipped" keys name them (the guard rails' among them).
  CounterFamily skips{"evenkeel_pass_skips_total",
                      "Pods (nodes for nodeCooldown and nodesUnlisted) a pass passed over, by the rule that did.", {"rule"}};
  CounterFamily podChoices{"evenkeel_pod_choices_total",
                           "Pods a pass chose to move (or, in a dry run, would have), by the rule that chose them.",
                           {"choice"}};
  GaugeFamily lastPassEnd{"evenkeel_last_pass_end_timestamp_seconds",
                          "When the last balancing pass ended, in seconds since the Unix epoch (0 before the first)."};
  // Set from every pass's report, so that a dashboard can draw the lines the classes are cut at.
  GaugeFamily overloadThreshold{"evenkeel_overload_threshold_ratio",
                                "The share of its capacity in use above which a node is overloaded, by resource.",
                                {"resource"}};
  GaugeFamily underloadThreshold{"evenkeel_underload_threshold_ratio",
                                 "The share of its capacity in use below which a node is underloaded, by resource.",
                                 {"resource"}};
  // One series per node a pod was ever moved off: bounded by the node count.
  CounterFamily movesFromNode{"evenkeel_moves_from_node_total",
                              "Pods moved off the node, counted when the pass that moved them ends.", {"node"}};
  HistogramFamily passDuration{"evenkeel_pass_duration_seconds",
                               "Time a balancing pass took, a move and its wait included.",
                               {},
                               {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120, 300}};
  CounterFamily apiRequests{"evenkeel_api_requests_total",
                            "Requests to the Kubernetes API server, by call and HTTP status code (\"error\" when no answer came).",
                            {"verb", "resource", "code"}};
  HistogramFamily apiDuration{"evenkeel_api_request_duration_seconds",
                              "Time from sending a request to the Kubernetes API server to the end of its answer.",
                              {"verb", "resource"},
                              {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30}};
  CounterFamily apiRetries{"evenkeel_api_retries_total",
                           "Requests sent again: after a 429 or 5xx answer with Retry-After, or a delete that got no answer.",
                           {"verb", "resource"}};
  GaugeFamily cordonsHeld{"evenkeel_cordons_held", "Nodes cordoned by a move in progress."};
  GaugeFamily webConnections{"evenkeel_web_connections_open", "Open connections to the web server."};
  // `stream`: "moves" (/api/stream) or "live" (/api/live, the page's named events).
  GaugeFamily streamSubscribers{"evenkeel_stream_subscribers", "Open live streams.", {"stream"}};
  CounterFamily eventsDropped{"evenkeel_stream_events_dropped_total",
                              "Events a live stream missed because its queue was full.", {"stream"}};
  CounterFamily eventRecordFailures{"evenkeel_kubernetes_event_failures_total",
                                    "Moves whose Kubernetes Event could not be recorded."};
  GaugeFamily podsViewFailing{"evenkeel_pods_view_failing",
                              "1 while the shared view of the pods fails to list or watch (it retries with backoff), else 0."};
  // Leader election: written out only once it is on, since without it the one replica always leads.
  GaugeFamily leading{"evenkeel_leader", "1 while this replica holds the leader-election Lease and balances, 0 on standby."};
  std::atomic<bool> electing{false};
  // Written out only while the load memory is on (USAGE_SMOOTHING and the like), which counts them.
  CounterFamily movesUndone{"evenkeel_moves_undone_total",
                            "Moves that sent a pod of an owner back to a node that an earlier move of the same owner, "
                            "within the hour, took one off."};
  std::atomic<bool> countingUndone{false};
  // --- Taints (SOFT_TAINT, PLACEMENT): written out only once one of them is on ---
  CounterFamily taintWrites{"evenkeel_taint_writes_total",
                            "Writes of the service's taint to nodes, by effect and change (\"on\" or \"off\").",
                            {"effect", "change"}};
  HistogramFamily guardedNodes{"evenkeel_guarded_nodes",
                               "Nodes a move's placement guard tainted.",
                               {},
                               {0, 1, 2, 5, 10, 20, 50, 100, 200, 500}};
  std::atomic<bool> tainting{false};
  std::atomic<std::shared_ptr<const std::vector<NodeLoad>>> nodes;
  ServiceMetrics();  // the move outcomes start at 0, so that rates of them exist from the start
};

// The process-wide set.
ServiceMetrics& serviceMetrics();

// `replaced`: the wait saw a replacement (else it ran out of time); `effect` as the move record
// names it ("helped", "noEffect", "madeWorse", "unknown").
void recordMove(bool replaced, std::string_view effect);
void recordUncordonFailure();
// Turns evenkeel_moves_undone_total on (at 0); then each call of recordMoveUndone adds one.
void countUndoneMoves();
void recordMoveUndone();
// Outcomes as the pass report names them ("moved", "noOverloaded", ...).
// Also notes the end of the pass (now) as the last pass's end.
void recordPass(std::string_view outcome, std::chrono::nanoseconds took);
// Thresholds in percent, as the settings give them.
void recordThresholds(int64_t cpuOver, int64_t cpuUnder, int64_t memoryOver, int64_t memoryUnder);
void recordMoveFrom(std::string_view node);
// `code` 0: the request got no answer (connection, TLS or transfer failure).
void recordApiRequest(std::string_view verb, std::string_view resource, int code, std::chrono::nanoseconds took);
void recordApiRetry(std::string_view verb, std::string_view resource);
void recordCordonHeld(bool held);
void recordPodsViewFailing(bool failing);
void recordLeading(bool leading);  // turns the leader gauge on
// Marks the cordon of a move as held for as long as it lives.
struct CordonHeld {
  CordonHeld() { recordCordonHeld(true); }
  ~CordonHeld() { recordCordonHeld(false); }
  CordonHeld(const CordonHeld&) = delete;
  CordonHeld& operator=(const CordonHeld&) = delete;
};
void recordWebConnection(int delta);      // +1 opened, -1 closed
// Counts a web connection as open for as long as it lives.
struct WebConnectionOpen {
  WebConnectionOpen() { recordWebConnection(1); }
  ~WebConnectionOpen() { recordWebConnection(-1); }
  WebConnectionOpen(const WebConnectionOpen&) = delete;
  WebConnectionOpen& operator=(const WebConnectionOpen&) = delete;
};
void recordStreamSubscriber(std::string_view stream, int delta);  // +1 subscribed, -1 unsubscribed
void recordEventDropped(std::string_view stream, uint64_t count = 1);
void recordEventFailure();
void publishNodeLoads(std::vector<NodeLoad> nodes);
// --- Taints ---
void recordTaintWrite(std::string_view effect, bool on);
void recordGuardedNodes(int64_t nodes);  // one move's

// The scrape: every family above, the nodes of the last pass, build info and process metrics.
std::string renderServiceMetrics(const ServiceMetrics& m = serviceMetrics());
inline constexpr std::string_view metricsContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace evenkeel::metrics
