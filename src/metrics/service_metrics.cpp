#include "metrics/service_metrics.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "metrics/process.hpp"

namespace evenkeel::metrics {

namespace {

constexpr std::string_view version = "1.1";  // as /api/config reports it

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

void renderNodes(std::string& out, const std::vector<NodeLoad>& nodes) {
  struct Ratio {
    const char* name;
    const char* help;
    double NodeLoad::*field;
  };
  static constexpr Ratio ratios[] = {
      {"evenkeel_node_cpu_utilization_ratio", "CPU usage of the node over its capacity, as the last pass saw it.",
       &NodeLoad::CPURatio},
      {"evenkeel_node_memory_utilization_ratio", "Memory usage of the node over its capacity, as the last pass saw it.",
       &NodeLoad::MemoryRatio},
  };
  std::string labels;
  for (const auto& r : ratios) {
    renderHeader(out, r.name, r.help, "gauge");
    for (const auto& n : nodes) {
      if (n.*r.field < 0) continue;
      labels = "{node=";
      appendLabelValue(labels, n.Name);
      labels.push_back('}');
      renderSample(out, r.name, labels, n.*r.field);
    }
  }
  // Every class for every node, 0 or 1: a sum over the nodes of a class is 0, not empty, when
  // none is in it.
  renderHeader(out, "evenkeel_node_class",
               "The class the last pass gave the node by its CPU usage: 1 for the class it is in, 0 for the others.",
               "gauge");
  std::string nodeLabel;
  for (const auto& n : nodes) {
    nodeLabel = "{node=";
    appendLabelValue(nodeLabel, n.Name);
    nodeLabel += ",class=\"";
    for (std::string_view c : {"overloaded", "underloaded", "neither"}) {
      labels = nodeLabel;
      labels += c;
      labels += "\"}";
      renderSample(out, "evenkeel_node_class", labels, c == n.Class ? 1 : 0);
    }
  }
  // A count rather than a series a node: the nodes themselves are in /api/report.
  renderHeader(out, "evenkeel_nodes_cordoned", "Nodes unschedulable (cordoned, by anyone) as the last pass saw them.",
               "gauge");
  renderSample(out, "evenkeel_nodes_cordoned", "",
               static_cast<double>(std::count_if(nodes.begin(), nodes.end(), [](const NodeLoad& n) { return n.Cordoned; })));
}

}  // namespace

ServiceMetrics::ServiceMetrics() {
  for (auto o : {"replaced", "timed_out"}) {
    for (auto e : {"helped", "noEffect", "madeWorse", "unknown"}) series(moves, {o, e});
  }
  for (auto s : {"moves", "live"}) {
    series(streamSubscribers, {s});
    series(eventsDropped, {s});
  }
}

ServiceMetrics& serviceMetrics() {
  // Never destroyed: detached threads and the web loops may still count while the process exits.
  static ServiceMetrics* m = new ServiceMetrics;
  return *m;
}

void recordMove(bool replaced, std::string_view effect) {
  add(series(serviceMetrics().moves, {replaced ? "replaced" : "timed_out", effect}));
}

void recordUncordonFailure() { add(series(serviceMetrics().uncordonFailures)); }

void countUndoneMoves() {
  series(serviceMetrics().movesUndone);
  serviceMetrics().countingUndone.store(true, std::memory_order_relaxed);
}
void recordMoveUndone() { add(series(serviceMetrics().movesUndone)); }

void recordPass(std::string_view outcome, std::chrono::nanoseconds took) {
  auto& m = serviceMetrics();
  add(series(m.passes, {outcome}));
  observe(m.passDuration, series(m.passDuration), seconds(took));
  set(series(m.lastPassEnd), seconds(std::chrono::system_clock::now().time_since_epoch()));
}

void recordThresholds(int64_t cpuOver, int64_t cpuUnder, int64_t memoryOver, int64_t memoryUnder) {
  auto& m = serviceMetrics();
  set(series(m.overloadThreshold, {"cpu"}), static_cast<double>(cpuOver) / 100);
  set(series(m.underloadThreshold, {"cpu"}), static_cast<double>(cpuUnder) / 100);
  set(series(m.overloadThreshold, {"memory"}), static_cast<double>(memoryOver) / 100);
  set(series(m.underloadThreshold, {"memory"}), static_cast<double>(memoryUnder) / 100);
}

void recordMoveFrom(std::string_view node) { add(series(serviceMetrics().movesFromNode, {node})); }

void recordApiRequest(std::string_view verb, std::string_view resource, int code, std::chrono::nanoseconds took) {
  auto& m = serviceMetrics();
  char digits[12];
  std::string_view codeText = "error";
  if (code > 0) {
    auto end = fmt::format_to_n(digits, sizeof digits, "{}", code).out;
    codeText = std::string_view(digits, static_cast<size_t>(end - digits));
  }
  add(series(m.apiRequests, {verb, resource, codeText}));
  observe(m.apiDuration, series(m.apiDuration, {verb, resource}), seconds(took));
}

void recordApiRetry(std::string_view verb, std::string_view resource) {
  add(series(serviceMetrics().apiRetries, {verb, resource}));
}

// Counted up and down: several moves of a pass hold cordons at once.
void recordCordonHeld(bool held) { add(series(serviceMetrics().cordonsHeld), held ? 1 : -1); }
void recordPodsViewFailing(bool failing) { set(series(serviceMetrics().podsViewFailing), failing ? 1 : 0); }
void recordLeading(bool leading) {
  set(series(serviceMetrics().leading), leading ? 1 : 0);
  serviceMetrics().electing.store(true, std::memory_order_relaxed);
}
void recordWebConnection(int delta) { add(series(serviceMetrics().webConnections), delta); }
void recordStreamSubscriber(std::string_view stream, int delta) {
  add(series(serviceMetrics().streamSubscribers, {stream}), delta);
}
void recordEventDropped(std::string_view stream, uint64_t count) {
  add(series(serviceMetrics().eventsDropped, {stream}), count);
}
void recordEventFailure() { add(series(serviceMetrics().eventRecordFailures)); }

void recordTaintWrite(std::string_view effect, bool on) {
  add(series(serviceMetrics().taintWrites, {effect, on ? "on" : "off"}));
  serviceMetrics().tainting.store(true, std::memory_order_relaxed);
}
void recordGuardedNodes(int64_t nodes) {
  auto& m = serviceMetrics();
  observe(m.guardedNodes, series(m.guardedNodes), static_cast<double>(nodes));
  serviceMetrics().tainting.store(true, std::memory_order_relaxed);
}

void publishNodeLoads(std::vector<NodeLoad> nodes) {
  serviceMetrics().nodes.store(std::make_shared<const std::vector<NodeLoad>>(std::move(nodes)));
}

std::string renderServiceMetrics(const ServiceMetrics& m) {
  auto nodes = m.nodes.load();
  std::string out;
  out.reserve(4096 + (nodes ? nodes->size() * 200 : 0));
  renderHeader(out, "evenkeel_build_info", "The running build: 1, labelled with its version.", "gauge");
  std::string labels = "{version=";
  appendLabelValue(labels, version);
  labels.push_back('}');
  renderSample(out, "evenkeel_build_info", labels, 1);
  render(out, m.moves);
  render(out, m.uncordonFailures);
  if (m.countingUndone.load(std::memory_order_relaxed)) render(out, m.movesUndone);
  render(out, m.passes);
  render(out, m.skips);
  render(out, m.podChoices);
  render(out, m.lastPassEnd);
  render(out, m.overloadThreshold);
  render(out, m.underloadThreshold);
  render(out, m.movesFromNode);
  render(out, m.passDuration);
  render(out, m.apiRequests);
  render(out, m.apiDuration);
  render(out, m.apiRetries);
  render(out, m.cordonsHeld);
  if (m.electing.load(std::memory_order_relaxed)) render(out, m.leading);
  render(out, m.webConnections);
  render(out, m.streamSubscribers);
  render(out, m.eventsDropped);
  render(out, m.eventRecordFailures);
  render(out, m.podsViewFailing);
  if (m.tainting.load(std::memory_order_relaxed)) {
    render(out, m.taintWrites);
    render(out, m.guardedNodes);
  }
  renderNodes(out, nodes ? *nodes : std::vector<NodeLoad>{});
  renderProcessMetrics(out);
  return out;
}

}  // namespace evenkeel::metrics
