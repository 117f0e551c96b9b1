#include "page/report_json.hpp"

#include <chrono>

#include <fmt/format.h>

namespace evenkeel {

namespace {

int64_t millis(std::chrono::nanoseconds d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

std::string_view className(NodeClass c) {
  switch (c) {
    case NodeClass::Over: return "over";
    case NodeClass::Under: return "under";
    case NodeClass::Neither: break;
  }
  return "neither";
}

// {"used":u,"capacity":c,"percent":p}, the percent null where there is no capacity to divide by.
void writeAmount(JsonWriter& w, int64_t used, int64_t capacity, int64_t percent) {
  auto o = w.object();
  w.key("used").number(used);
  w.key("capacity").number(capacity);
  w.key("percent").number(capacity == 0 ? std::nullopt : std::optional<int64_t>(percent));
}

void writePodOnNode(JsonWriter& w, const std::string& pod, const std::string& node) {
  if (pod.empty()) return w.null();
  auto o = w.object();
  w.key("pod").string(pod);
  w.key("node").string(node);
}

// "overloaded for 2 of 3 passes", "not underloaded for 1 of 2 passes".
std::string settlingText(const Settling& s) {
  return fmt::format("{}{} for {} of {} passes", s.Leaving ? "not " : "",
                     s.Toward == NodeClass::Over ? "overloaded" : "underloaded", s.Streak, s.Needed);
}

void writeBeforeAfter(JsonWriter& w, const CpuBeforeAfter& c) {
  auto o = w.object();
  w.key("node").string(c.Node);
  w.key("cpuBefore").number(c.Before);
  w.key("cpuAfter").number(c.After);
}

void writeReport(JsonWriter& w, const PassReport& r, bool withNodes) {
  auto o = w.object();
  w.key("sequence").number(r.Sequence);
  w.key("start").string(formatRFC3339(r.Start));
  w.key("durationMs").number(millis(r.Duration));
  w.key("outcome").string(outcomeName(r.Outcome));
  if (!r.Error.empty()) w.key("error").string(r.Error);
  w.key("thresholds");
  {
    auto t = w.object();
    w.key("cpuOver").number(r.Thresholds.CPUOver);
    w.key("cpuUnder").number(r.Thresholds.CPUUnder);
    w.key("memoryOver").number(r.Thresholds.MemoryOver);
    w.key("memoryUnder").number(r.Thresholds.MemoryUnder);
  }
  w.key("counts");
  {
    auto c = w.object();
    w.key("nodes").number(uint64_t{r.Nodes.size()});
    w.key("overloaded").number(uint64_t{countClass(r.Nodes, NodeClass::Over)});
    w.key("underloaded").number(uint64_t{countClass(r.Nodes, NodeClass::Under)});
    w.key("cordoned").number(uint64_t{countCordoned(r.Nodes)});
  }
  w.key("skipped");
  {
    auto s = w.object();
    for (const auto& [rule, count] : skipCountsByRule(r.Skipped)) w.key(rule).number(count);
    for (const auto& [rule, count] : scopeSkipsByRule(r.Skipped.Scope)) w.key(rule).number(count);
  }
  w.key("move");
  if (r.Move) {
    writeJson(w, *r.Move);
  } else {
    w.null();
  }
  if (r.MovesPlanned > 0) {  // several moves a pass
    w.key("movesPlanned").number(uint64_t{r.MovesPlanned});
    w.key("moves");
    auto moves = w.array();
    for (const auto& m : r.Moves) writeJson(w, m);
  }
  if (r.WouldMove) writeJson(w.key("wouldMove"), *r.WouldMove);
  if (r.Move || r.WouldMove || !r.Moves.empty()) w.key("podChoice").string(r.PodChoice);
  if (r.MovesUndone) w.key("movesUndone").number(*r.MovesUndone);
  if (withNodes) {
    w.key("nodes");
    auto nodes = w.array();
    for (const auto& n : r.Nodes) writeJson(w, n);
  }
}

}  // namespace

namespace {

// PLACEMENT: "placementGuard":{"effect":...,"nodes":[...],"notGuarded":N,"failed":N,"boundOn":NODE|null,
// "strictTimedOut":BOOL,"heldMs":N}
void writeGuardJson(JsonWriter& w, const GuardRecord& g) {
  w.key("placementGuard");
  auto o = w.object();
  w.key("effect").string(g.Effect);
  w.key("nodes");
  {
    auto a = w.array();
    for (const auto& n : g.Nodes) w.string(n);
  }
  w.key("notGuarded").number(g.NotGuarded);
  w.key("failed").number(g.Failed);
  w.key("boundOn");
  if (g.BoundNode.empty()) {
    w.null();
  } else {
    w.string(g.BoundNode);
  }
  w.key("strictTimedOut").boolean(g.StrictTimedOut);
  w.key("heldMs").number(millis(g.HeldFor));
}

}  // namespace

void writeJson(JsonWriter& w, const NodeLoad& n) {
  auto o = w.object();
  w.key("name").string(n.Name);
  w.key("cpu");
  writeAmount(w, n.Usage.cpu, n.Capacity.cpu, n.CPUPercent);
  w.key("memory");
  writeAmount(w, n.Usage.mem, n.Capacity.mem, n.MemPercent);
  w.key("class").string(className(n.Class));
  w.key("cordoned").boolean(n.Cordoned);
  w.key("hasMetrics").boolean(n.HasMetrics);
  w.key("inNodeList").boolean(n.HasCapacity);
  // USAGE_SMOOTHING: the figures above are smoothed; the reading they came from.
  if (const RawReading* raw = n.raw()) {
    w.key("rawCpu");
    writeAmount(w, raw->Usage.cpu, n.Capacity.cpu, raw->CPUPercent);
    w.key("rawMemory");
    writeAmount(w, raw->Usage.mem, n.Capacity.mem, raw->MemPercent);
  }
  if (const Settling* way = n.onItsWay()) {
    auto o = w.key("onItsWay").object();
    w.key("class").string(className(way->Toward));
    w.key("leaving").boolean(way->Leaving);
    w.key("passes").number(int64_t{way->Streak});
    w.key("needed").number(int64_t{way->Needed});
    w.key("text").string(settlingText(*way));
  }
  if (n.NotBalanced) w.key("notBalanced").boolean(true);  // NODE_SELECTOR: outside the node pool
  if (!n.Taint.empty()) w.key("taint").string(n.Taint);  // SOFT_TAINT
}

void writeJson(JsonWriter& w, const MoveRecord& m) {
  auto o = w.object();
  appendJson(w.key("event").raw(), m.Event);
  w.key("outcome").string(m.Outcome == WaitOutcome::Replaced ? "replaced" : "timedOut");
  w.key("replacement");
  writePodOnNode(w, m.ReplacementPod, m.ReplacementNode);
  if (m.ReplacementPod.empty()) w.key("replacementNote").string("replacement not seen yet");
  w.key("uncordoned").boolean(m.Uncordoned);
  if (!m.Uncordoned) w.key("uncordonError").string(m.UncordonError);
  w.key("cordonedAt").string(formatRFC3339(m.CordonedAt));
  w.key("cordonedMs").number(millis(m.CordonedFor));
  w.key("waitEndedOn");
  writePodOnNode(w, m.WaitPod, m.WaitNode);
  if (!m.ReplacementPod.empty()) w.key("landedOnTarget").boolean(m.ReplacementNode == m.Event.ToNode);
  w.key("source");
  writeBeforeAfter(w, m.Source);
  w.key("landing");
  if (m.Landing) {
    writeBeforeAfter(w, *m.Landing);
  } else {
    w.null();
  }
  w.key("spreadBefore").number(m.SpreadBefore);
  w.key("spreadAfter").number(m.SpreadAfter);
  w.key("effect");
  if (m.Effect) {
    w.string(effectName(*m.Effect));
  } else {
    w.null();
  }
  if (m.Guard) writeGuardJson(w, *m.Guard);  // PLACEMENT
}

void writeJson(JsonWriter& w, const MoveStart& m) {
  auto o = w.object();
  w.key("since").string(formatRFC3339(m.At));
  w.key("namespace").string(m.Namespace);
  w.key("pod").string(m.Pod);
  w.key("fromNode").string(m.FromNode);
  w.key("toNode").string(m.ToNode);
}

void appendJson(std::string& out, const NodeLoad& n) {
  JsonWriter w(out);
  writeJson(w, n);
}

void appendJson(std::string& out, const MoveRecord& m) {
  JsonWriter w(out);
  writeJson(w, m);
}

void appendJson(std::string& out, const MoveStart& m) {
  JsonWriter w(out);
  writeJson(w, m);
}

void appendJson(std::string& out, const PassReport& r, bool withNodes) {
  JsonWriter w(out);
  writeReport(w, r, withNodes);
}

}  // namespace evenkeel
