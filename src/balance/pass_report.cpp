#include "balance/pass_report.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "text/json_string.hpp"

namespace evenkeel {

std::string_view outcomeName(PassOutcome o) {
  switch (o) {
    case PassOutcome::NoMetrics: return "noMetrics";
    case PassOutcome::APIError: return "apiError";
    case PassOutcome::NoOverloaded: return "noOverloaded";
    case PassOutcome::NoUnderloaded: return "noUnderloaded";
    case PassOutcome::NoMovablePod: return "noMovablePod";
    case PassOutcome::Moved: return "moved";
    case PassOutcome::DryRun: return "dryRun";
  }
  return "unknown";
}

std::vector<std::pair<std::string_view, int64_t>> skipCountsByRule(const SkipCounts& s) {
  return {{"systemNamespace", s.SystemNamespace}, {"daemonSet", s.DaemonSet},   {"notRunning", s.NotRunning},
          {"hostPath", s.HostPath},               {"noTarget", s.NoTarget},     {"moveFailed", s.MoveFailed},
          {"nodesUnlisted", s.NodesUnlisted},     {"noOwner", s.NoOwner},       {"tooYoung", s.TooYoung},
          {"ownerCooldown", s.OwnerCooldown},     {"terminating", s.Terminating}, {"nodeCooldown", s.NodeCooldown},
          {"noFit", s.NoFit},                     {"disruptionBudget", s.DisruptionBudget}};
}

size_t countClass(const std::vector<NodeLoad>& nodes, NodeClass c) {
  return static_cast<size_t>(std::count_if(nodes.begin(), nodes.end(), [c](const NodeLoad& n) { return n.Class == c; }));
}

size_t countCordoned(const std::vector<NodeLoad>& nodes) {
  return static_cast<size_t>(std::count_if(nodes.begin(), nodes.end(), [](const NodeLoad& n) { return n.Cordoned; }));
}

namespace {

void appendKey(std::string& out, std::string_view key) {
  out.push_back('"');
  out += key;  // keys are ours: plain ASCII
  out += "\":";
}

void appendString(std::string& out, std::string_view key, std::string_view value) {
  appendKey(out, key);
  appendJsonString(out, value);
}

template <typename T>
void appendNumber(std::string& out, std::string_view key, T value) {
  appendKey(out, key);
  fmt::format_to(std::back_inserter(out), "{}", value);
}

void appendBool(std::string& out, std::string_view key, bool value) {
  appendKey(out, key);
  out += value ? "true" : "false";
}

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
void appendAmount(std::string& out, std::string_view key, int64_t used, int64_t capacity, int64_t percent) {
  appendKey(out, key);
  out += fmt::format("{{\"used\":{},\"capacity\":{},\"percent\":", used, capacity);
  out += capacity == 0 ? std::string("null") : fmt::format("{}", percent);
  out.push_back('}');
}

}  // namespace

void appendJson(std::string& out, const NodeLoad& n) {
  out.push_back('{');
  appendString(out, "name", n.Name);
  out.push_back(',');
  appendAmount(out, "cpu", n.Usage.cpu, n.Capacity.cpu, n.CPUPercent);
  out.push_back(',');
  appendAmount(out, "memory", n.Usage.mem, n.Capacity.mem, n.MemPercent);
  out.push_back(',');
  appendString(out, "class", className(n.Class));
  out.push_back(',');
  appendBool(out, "cordoned", n.Cordoned);
  out.push_back(',');
  appendBool(out, "hasMetrics", n.HasMetrics);
  out.push_back(',');
  appendBool(out, "inNodeList", n.HasCapacity);
  out.push_back('}');
}

std::string_view effectName(MoveEffect e) {
  switch (e) {
    case MoveEffect::Helped: return "helped";
    case MoveEffect::NoEffect: return "noEffect";
    case MoveEffect::MadeWorse: return "madeWorse";
    case MoveEffect::Unknown: break;
  }
  return "unknown";
}

namespace {

void appendOptional(std::string& out, std::string_view key, const std::optional<int64_t>& v) {
  appendKey(out, key);
  out += v ? fmt::format("{}", *v) : std::string("null");
}

void appendPodOnNode(std::string& out, std::string_view key, const std::string& pod, const std::string& node) {
  appendKey(out, key);
  if (pod.empty()) {
    out += "null";
    return;
  }
  out.push_back('{');
  appendString(out, "pod", pod);
  out.push_back(',');
  appendString(out, "node", node);
  out.push_back('}');
}

void appendBeforeAfter(std::string& out, std::string_view key, const CpuBeforeAfter& c) {
  appendKey(out, key);
  out.push_back('{');
  appendString(out, "node", c.Node);
  out.push_back(',');
  appendOptional(out, "cpuBefore", c.Before);
  out.push_back(',');
  appendOptional(out, "cpuAfter", c.After);
  out.push_back('}');
}

}  // namespace

void appendJson(std::string& out, const MoveRecord& m) {
  out.push_back('{');
  appendKey(out, "event");
  appendJson(out, m.Event);
  out.push_back(',');
  appendString(out, "outcome", m.Outcome == WaitOutcome::Replaced ? "replaced" : "timedOut");
  out.push_back(',');
  appendPodOnNode(out, "replacement", m.ReplacementPod, m.ReplacementNode);
  if (m.ReplacementPod.empty()) {
    out.push_back(',');
    appendString(out, "replacementNote", "replacement not seen yet");
  }
  out.push_back(',');
  appendBool(out, "uncordoned", m.Uncordoned);
  if (!m.Uncordoned) {
    out.push_back(',');
    appendString(out, "uncordonError", m.UncordonError);
  }
  out.push_back(',');
  appendString(out, "cordonedAt", formatRFC3339(m.CordonedAt));
  out.push_back(',');
  appendNumber(out, "cordonedMs", millis(m.CordonedFor));
  out.push_back(',');
  appendPodOnNode(out, "waitEndedOn", m.WaitPod, m.WaitNode);
  if (!m.ReplacementPod.empty()) {
    out.push_back(',');
    appendBool(out, "landedOnTarget", m.ReplacementNode == m.Event.ToNode);
  }
  out.push_back(',');
  appendBeforeAfter(out, "source", m.Source);
  out.push_back(',');
  if (m.Landing) {
    appendBeforeAfter(out, "landing", *m.Landing);
  } else {
    appendKey(out, "landing");
    out += "null";
  }
  out.push_back(',');
  appendOptional(out, "spreadBefore", m.SpreadBefore);
  out.push_back(',');
  appendOptional(out, "spreadAfter", m.SpreadAfter);
  out.push_back(',');
  appendKey(out, "effect");
  if (m.Effect) {
    appendJsonString(out, effectName(*m.Effect));
  } else {
    out += "null";
  }
  out.push_back('}');
}

void appendJson(std::string& out, const MoveStart& m) {
  out.push_back('{');
  appendString(out, "since", formatRFC3339(m.At));
  out.push_back(',');
  appendString(out, "namespace", m.Namespace);
  out.push_back(',');
  appendString(out, "pod", m.Pod);
  out.push_back(',');
  appendString(out, "fromNode", m.FromNode);
  out.push_back(',');
  appendString(out, "toNode", m.ToNode);
  out.push_back('}');
}

void appendJson(std::string& out, const PassReport& r, bool withNodes) {
  out.push_back('{');
  appendNumber(out, "sequence", r.Sequence);
  out.push_back(',');
  appendString(out, "start", formatRFC3339(r.Start));
  out.push_back(',');
  appendNumber(out, "durationMs", millis(r.Duration));
  out.push_back(',');
  appendString(out, "outcome", outcomeName(r.Outcome));
  if (!r.Error.empty()) {
    out.push_back(',');
    appendString(out, "error", r.Error);
  }
  out += fmt::format(",\"thresholds\":{{\"cpuOver\":{},\"cpuUnder\":{},\"memoryOver\":{},\"memoryUnder\":{}}}",
                     r.Thresholds.CPUOver, r.Thresholds.CPUUnder, r.Thresholds.MemoryOver, r.Thresholds.MemoryUnder);
  out += fmt::format(",\"counts\":{{\"nodes\":{},\"overloaded\":{},\"underloaded\":{},\"cordoned\":{}}}", r.Nodes.size(),
                     countClass(r.Nodes, NodeClass::Over), countClass(r.Nodes, NodeClass::Under), countCordoned(r.Nodes));
  out += ",\"skipped\":{";
  bool first = true;
  for (const auto& [rule, count] : skipCountsByRule(r.Skipped)) {
    out += fmt::format("{}\"{}\":{}", first ? "" : ",", rule, count);
    first = false;
  }
  out.push_back('}');
  out.push_back(',');
  appendKey(out, "move");
  if (r.Move) {
    appendJson(out, *r.Move);
  } else {
    out += "null";
  }
  if (r.WouldMove) {
    out.push_back(',');
    appendKey(out, "wouldMove");
    appendJson(out, *r.WouldMove);
  }
  if (r.Move || r.WouldMove) {
    out.push_back(',');
    appendString(out, "podChoice", r.PodChoice);
  }
  if (withNodes) {
    out += ",\"nodes\":[";
    for (size_t i = 0; i < r.Nodes.size(); ++i) {
      if (i > 0) out.push_back(',');
      appendJson(out, r.Nodes[i]);
    }
    out.push_back(']');
  }
  out.push_back('}');
}

}  // namespace evenkeel
