#include "balance/move_kube_event.hpp"

#include <fmt/format.h>

#include "log.hpp"
#include "metrics/service_metrics.hpp"

namespace evenkeel {

namespace {

std::string percent(const std::optional<int64_t>& p) { return p ? fmt::format("{}%", *p) : "?"; }

std::string_view inWords(MoveEffect e) {
  switch (e) {
    case MoveEffect::Helped: return "helped";
    case MoveEffect::NoEffect: return "no effect";
    case MoveEffect::MadeWorse: return "made it worse";
    case MoveEffect::Unknown: break;
  }
  return "effect unknown";
}

}  // namespace

KubeEvent moveKubeEvent(const MoveRecord& move, const MoveCause& cause, std::chrono::system_clock::time_point now) {
  const PodMoveEvent& m = move.Event;
  KubeEvent e{.Type = "Normal",
              .Reason = "Moved",
              .Action = "Move",
              .Regarding = {.Kind = "Pod", .APIVersion = "v1", .Namespace = m.Namespace, .Name = m.Pod},
              .Related = ObjectReference{.Kind = "Node", .APIVersion = "v1", .Name = m.FromNode},
              .Time = now};
  e.Note = fmt::format("Moved off {} (CPU {}, over the {}% threshold) towards {}", m.FromNode,
                       percent(move.Source.Before), cause.CPUOverloadThreshold, m.ToNode);
  const MoveEffect effect = move.Effect.value_or(MoveEffect::Unknown);
  if (!move.ReplacementPod.empty()) {
    e.Note += fmt::format("; replacement {} runs on {}{}", move.ReplacementPod, move.ReplacementNode,
                          move.ReplacementNode == m.ToNode ? "" : " (not the target)");
    e.Note += fmt::format("; CPU {} {} -> {}", m.FromNode, percent(move.Source.Before), percent(move.Source.After));
    if (move.Landing && move.ReplacementNode != m.FromNode) {
      e.Note += fmt::format(", {} {} -> {}", move.Landing->Node, percent(move.Landing->Before), percent(move.Landing->After));
    }
    e.Note += fmt::format(": {}", inWords(effect));
    if (effect == MoveEffect::MadeWorse) {
      e.Type = "Warning";
      e.Reason = "MoveMadeWorse";
    }
  } else {
    e.Type = "Warning";
    e.Reason = "ReplacementTimedOut";
    e.Note += fmt::format("; replacement not seen yet: no new pod of its owner was bound within {} and a pass",
                          formatDuration(cause.RespawnTimeout));
  }
  if (!move.Uncordoned) {
    e.Type = "Warning";
    e.Reason = "UncordonFailed";
    e.Note += fmt::format("; {} stays cordoned: {}", m.FromNode, move.UncordonError);
  }
  return e;
}

void recordMoveEvent(const Clientset& clientset, const MoveRecord& move, const MoveCause& cause) {
  static const EventReporter reporter = defaultEventReporter();
  auto r = createKubeEvent(clientset, moveKubeEvent(move, cause, std::chrono::system_clock::now()), reporter);
  if (!r) {
    metrics::recordEventFailure();
    logJoin("Failed to record event for pod", move.Event.Namespace + "/" + move.Event.Pod, r.error());
  }
}

}  // namespace evenkeel
