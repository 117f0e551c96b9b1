#include "balance/pass_metrics.hpp"

#include <algorithm>
#include <mutex>

#include "metrics/service_metrics.hpp"

namespace evenkeel {

namespace {

// -1 stands for unknown, since 0 is a real reading: 3000 of 4000 gives 0.75, 0 of 4000 gives 0,
// and a capacity of 0 gives -1.
double ratio(int64_t used, int64_t capacity) {
  return capacity > 0 && used >= 0 ? static_cast<double>(used) / static_cast<double>(capacity) : -1;
}

const char* classLabel(NodeClass c) {
  switch (c) {
    case NodeClass::Over: return "overloaded";
    case NodeClass::Under: return "underloaded";
    case NodeClass::Neither: break;
  }
  return "neither";
}

}  // namespace

void recordPassMetrics(const PassReport& report) {
  static std::once_flag every;  // all outcomes from 0 on, so that their rates exist before they happen
  std::call_once(every, [] {
    for (auto o : {PassOutcome::NoMetrics, PassOutcome::APIError, PassOutcome::NoOverloaded, PassOutcome::NoUnderloaded,
                   PassOutcome::NoMovablePod, PassOutcome::Moved, PassOutcome::DryRun})
      metrics::series(metrics::serviceMetrics().passes, {outcomeName(o)});
  });
  metrics::recordPass(outcomeName(report.Outcome), report.Duration);
  // Every rule from the first pass on, 0 until it passes something over, so that rates of them
  // exist; a scope rule's only while it is set.
  auto skips = skipCountsByRule(report.Skipped);
  for (const auto& scoped : scopeSkipsByRule(report.Skipped.Scope)) skips.push_back(scoped);
  for (const auto& [rule, count] : skips) {
    metrics::add(metrics::series(metrics::serviceMetrics().skips, {rule}), static_cast<uint64_t>(std::max<int64_t>(count, 0)));
  }
  if (report.Move || report.WouldMove) {
    metrics::add(metrics::series(metrics::serviceMetrics().podChoices, {report.PodChoice}), 1);
  }
  if (!report.Moves.empty()) {
    metrics::add(metrics::series(metrics::serviceMetrics().podChoices, {report.PodChoice}), report.Moves.size());
  }
  for (const auto& m : report.Moves) {
    if (!m.Uncordoned) metrics::recordUncordonFailure();
  }
  // The move itself is counted when judged, at a later pass (see report_hub.hpp).
  if (report.Move && !report.Move->Uncordoned) metrics::recordUncordonFailure();
  if (report.Move) metrics::recordMoveFrom(report.Move->Event.FromNode);
  const auto& t = report.Thresholds;
  metrics::recordThresholds(t.CPUOver, t.CPUUnder, t.MemoryOver, t.MemoryUnder);
  std::vector<metrics::NodeLoad> nodes;
  nodes.reserve(report.Nodes.size());
  for (const auto& n : report.Nodes) {
    bool known = n.HasMetrics && n.HasCapacity;
    nodes.push_back({.Name = n.Name,
                     .CPURatio = known ? ratio(n.Usage.cpu, n.Capacity.cpu) : -1,
                     .MemoryRatio = known ? ratio(n.Usage.mem, n.Capacity.mem) : -1,
                     .Class = classLabel(n.Class),
                     .Cordoned = n.Cordoned});
  }
  // A pass that could not list the nodes knows nothing new of them: the last known stay.
  bool listed = report.Outcome != PassOutcome::NoMetrics && report.Outcome != PassOutcome::APIError;
  if (listed || !nodes.empty()) metrics::publishNodeLoads(std::move(nodes));
}

}  // namespace evenkeel
