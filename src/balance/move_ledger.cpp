#include "balance/move_ledger.hpp"

#include <chrono>

#include "balance/trend.hpp"
#include "metrics/service_metrics.hpp"

namespace evenkeel {

namespace {

bool sameMove(const MoveRecord& a, const MoveRecord& b) {
  return a.CordonedAt.Instant == b.CordonedAt.Instant && a.Event.Namespace == b.Event.Namespace &&
         a.Event.Pod == b.Event.Pod;
}

}  // namespace

std::optional<int64_t> spreadOf(const PassReport& r) {
  TrendPoint p = trendPoint(r);
  return p.Nodes > 0 ? std::optional<int64_t>(p.Spread) : std::nullopt;
}

void MoveLedger::store(const MoveRecord& m) {
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (sameMove(*it, m)) {
      *it = m;
      return;
    }
  }
}

bool MoveLedger::noteReplacement(MoveRecord& m, const std::optional<std::vector<uint64_t>>& before) const {
  if (!followUp.ownedPods || m.OwnerUID.empty()) return false;
  auto owned = followUp.ownedPods(m.OwnerUID);
  auto r = owned ? realReplacement(*owned, m, before) : std::nullopt;
  if (!r) return false;
  m.ReplacementPod = r->Name;
  m.ReplacementNode = r->Node;
  return true;
}

void MoveLedger::moveBegan(const MoveStart& m) { beforePods[m.Namespace + "/" + m.Pod] = podsBefore(followUp, m.OwnerUID); }

bool MoveLedger::passBegan() {
  const auto now = std::chrono::steady_clock::now();
  bool changed = false;
  for (auto& p : pending) {
    MoveRecord& m = p.Record;
    if (p.GivenUp || !m.ReplacementPod.empty()) continue;
    if (noteReplacement(m, p.Before)) {
      store(m);
      changed = true;
    } else if (now - m.DeletedAt >= followUp.respawnTimeout) {
      p.GivenUp = true;
    }
  }
  return changed;
}

void MoveLedger::noteFigures(MoveRecord& m, const PassReport& report) {
  m.Source = {m.Event.FromNode, cpuPercentOf(findNode(report.Nodes, m.Event.FromNode)), std::nullopt};
  m.SpreadBefore = spreadOf(report);
  const std::string key = m.Event.Namespace + "/" + m.Event.Pod;
  auto it = beforePods.find(key);
  OwnedBefore& before = endingBefore[key];
  if (it != beforePods.end()) before = std::move(it->second);
  noteReplacement(m, before);  // often bound by the end of the wait; judged at a later pass all the same
}

void MoveLedger::passEnding(PassReport& report) {
  endingBefore.clear();
  if (report.Move) noteFigures(*report.Move, report);
  for (auto& m : report.Moves) noteFigures(m, report);
}

void MoveLedger::keep(const MoveRecord& m, const std::shared_ptr<const PassReport>& made) {
  if (records.size() == moveRecordLimit) records.pop_front();
  records.push_back(m);
  auto before = endingBefore.find(m.Event.Namespace + "/" + m.Event.Pod);
  PendingMove p{.Record = m, .Made = made, .Before = before == endingBefore.end() ? std::nullopt : std::move(before->second)};
  // Passes far shorter than the wait for replacements: the oldest unjudged is judged now.
  if (pending.size() >= moveRecordLimit) {
    for (auto& q : pending) {
      if (q.GivenUp) continue;
      q.GivenUp = true;
      break;
    }
  }
  pending.push_back(std::move(p));
}

std::vector<MoveRecord> MoveLedger::passEnded(const std::shared_ptr<const PassReport>& after) {
  const bool figures = !after->Nodes.empty();
  const auto spreadAfter = spreadOf(*after);
  std::vector<MoveRecord> judged;
  for (auto it = pending.begin(); it != pending.end();) {
    bool seen = !it->Record.ReplacementPod.empty();
    if (!it->GivenUp && !(seen && figures)) {
      ++it;
      continue;
    }
    static const std::vector<NodeLoad> none;
    judgeMove(it->Record, it->Made->Nodes, figures ? after->Nodes : none, spreadOf(*it->Made),
              figures ? spreadAfter : std::nullopt);
    store(it->Record);
    judged.push_back(std::move(it->Record));
    it = pending.erase(it);
  }
  if (after->Move) keep(*after->Move, after);
  for (const auto& m : after->Moves) keep(m, after);
  beforePods.clear();
  endingBefore.clear();
  return judged;
}

void MoveLedger::announce(const std::vector<MoveRecord>& judged) const {
  for (const auto& m : judged) {
    metrics::recordMove(m.Outcome == WaitOutcome::Replaced, effectName(m.Effect.value_or(MoveEffect::Unknown)));
    if (followUp.judged) followUp.judged(m);
  }
}

}  // namespace evenkeel
