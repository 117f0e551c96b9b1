#include "page/report_hub.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "metrics/service_metrics.hpp"
#include "page/report_json.hpp"
#include "page/trend_json.hpp"
#include "text/json_writer.hpp"

namespace evenkeel {

namespace {

std::shared_ptr<const RenderedBody> rendered(std::string json) {
  auto r = std::make_shared<RenderedBody>();
  r->Json = std::move(json);
  return r;
}

std::string renderMoves(const std::deque<MoveRecord>& moves) {
  std::string out;
  JsonWriter w(out);
  {
    auto list = w.array();
    for (const auto& m : moves) writeJson(w, m);
  }
  return out;
}

std::optional<int64_t> spreadOf(const PassReport& r) {
  TrendPoint p = trendPoint(r);
  return p.Nodes > 0 ? std::optional<int64_t>(p.Spread) : std::nullopt;
}

bool sameMove(const MoveRecord& a, const MoveRecord& b) {
  return a.CordonedAt.Instant == b.CordonedAt.Instant && a.Event.Namespace == b.Event.Namespace &&
         a.Event.Pod == b.Event.Pod;
}

void writeTime(JsonWriter& w, const std::optional<ZonedTime>& t) {
  if (t) {
    w.string(formatRFC3339(*t));
  } else {
    w.null();
  }
}

}  // namespace

Frame namedFrame(std::string_view name, std::string_view json) {
  return std::make_shared<const std::string>(fmt::format("event: {}\ndata: {}\n\n", name, json));
}

ReportHub::ReportHub(std::chrono::nanoseconds interval)
    : interval(interval), live(liveFrameRoom, "live"), reportJson(rendered("null")), trendJson(rendered("{\"passes\":[]}")), movesJson(rendered("[]")) {}

void ReportHub::offerLocked(std::span<const Frame> frames) {
  live.publish(frames);
  live.countMissed();  // a full queue's misses are counted when they happen, as for the moves
}

void ReportHub::offerStatusLocked() { offerLocked(std::array{namedFrame("status", statusJsonLocked())}); }

void ReportHub::FollowMoves(MoveFollowUp f) { follow = std::move(f); }

void ReportHub::storeMove(const MoveRecord& m) {
  for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
    if (sameMove(*it, m)) {
      *it = m;
      return;
    }
  }
}

bool ReportHub::noteReplacement(MoveRecord& m, const std::optional<std::vector<uint64_t>>& before) const {
  if (!follow.ownedPods || m.OwnerUID.empty()) return false;
  auto owned = follow.ownedPods(m.OwnerUID);
  auto r = owned ? realReplacement(*owned, m, before) : std::nullopt;
  if (!r) return false;
  m.ReplacementPod = r->Name;
  m.ReplacementNode = r->Node;
  return true;
}

bool ReportHub::lookForReplacements() {
  const auto now = std::chrono::steady_clock::now();
  bool changed = false;
  for (auto& p : pending) {
    MoveRecord& m = p.Record;
    if (p.GivenUp || !m.ReplacementPod.empty()) continue;
    if (noteReplacement(m, p.Before)) {
      storeMove(m);
      changed = true;
    } else if (now - m.DeletedAt >= follow.respawnTimeout) {
      p.GivenUp = true;
    }
  }
  return changed;
}

std::vector<MoveRecord> ReportHub::judgeSeen(const std::shared_ptr<const PassReport>& after) {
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
    storeMove(it->Record);
    judged.push_back(std::move(it->Record));
    it = pending.erase(it);
  }
  return judged;
}

void ReportHub::PassBegan(ZonedTime at) {
  const bool changed = lookForReplacements();
  auto movesBody = changed ? rendered(renderMoves(moves)) : nullptr;
  std::lock_guard lock(mu);
  if (movesBody) movesJson = movesBody;
  passRunning = at;
  offerStatusLocked();
}

void ReportHub::MoveBegan(const MoveStart& m) {
  // Before the delete: the owner's pods now are not its replacement.
  beforeKey = m.Namespace + "/" + m.Pod;
  beforePods = podsBefore(follow, m.OwnerUID);
  std::lock_guard lock(mu);
  moving = m;
  offerStatusLocked();
}

void ReportHub::Publish(PassReport report) {
  // Everything that costs time in proportion to the cluster is done before the lock.
  {
    std::lock_guard lock(mu);
    report.Sequence = latest ? latest->Sequence + 1 : 1;
  }
  std::optional<std::vector<uint64_t>> before;  // the owner's pods before this pass's delete
  if (report.Move) {
    MoveRecord& m = *report.Move;
    m.Source = {m.Event.FromNode, cpuPercentOf(findNode(report.Nodes, m.Event.FromNode)), std::nullopt};
    m.SpreadBefore = spreadOf(report);
    if (beforeKey == m.Event.Namespace + "/" + m.Event.Pod) before = std::move(beforePods);
    noteReplacement(m, before);  // often bound by the end of the wait; judged at a later pass all the same
  }
  auto shared = std::make_shared<const PassReport>(std::move(report));
  std::vector<MoveRecord> judged = judgeSeen(shared);
  std::string full;
  appendJson(full, *shared);
  std::string passFrame;
  {
    JsonWriter w(passFrame);
    auto o = w.object();
    appendJson(w.key("report").raw(), *shared, false);
    writeJson(w.key("trend"), trendPoint(*shared));
  }
  std::string moveFrame;
  if (shared->Move) appendJson(moveFrame, *shared->Move);
  auto reportBody = rendered(std::move(full));

  {
    std::lock_guard lock(mu);  // readers of one node's history read the trend under it
    addToTrend(trend, *shared);
  }
  // Only this thread changes the trend and the moves, so it may read them unlocked.
  std::string trendText;
  appendTrendJson(trendText, trend);
  auto trendBody = rendered(std::move(trendText));
  std::shared_ptr<const RenderedBody> movesBody;
  if (shared->Move) {
    if (moves.size() == moveRecordLimit) moves.pop_front();
    moves.push_back(*shared->Move);
    PendingMove p{.Record = *shared->Move, .Made = shared, .Before = std::move(before)};
    // Passes far shorter than the wait for replacements: the oldest unjudged is judged now.
    if (pending.size() == moveRecordLimit) pending.front().GivenUp = true;
    pending.push_back(std::move(p));
  }
  beforeKey.clear();
  beforePods.reset();
  if (shared->Move || !judged.empty()) movesBody = rendered(renderMoves(moves));
  std::vector<Frame> frames;
  for (const auto& m : judged) {
    std::string json;
    appendJson(json, m);
    frames.push_back(namedFrame("moveEffect", json));
  }
  if (!moveFrame.empty()) frames.push_back(namedFrame("move", moveFrame));
  frames.push_back(namedFrame("pass", passFrame));

  {
    std::lock_guard lock(mu);
    trendJson = trendBody;
    if (movesBody) movesJson = movesBody;
    latest = shared;
    reportJson = reportBody;
    passRunning.reset();
    moving.reset();
    frames.push_back(namedFrame("status", statusJsonLocked()));
    offerLocked(frames);
  }
  for (const auto& m : judged) {
    metrics::recordMove(m.Outcome == WaitOutcome::Replaced, effectName(m.Effect.value_or(MoveEffect::Unknown)));
    if (follow.judged) follow.judged(m);
  }
}

std::shared_ptr<const PassReport> ReportHub::Latest() const {
  std::lock_guard lock(mu);
  return latest;
}

std::shared_ptr<const RenderedBody> ReportHub::ReportJson() const {
  std::lock_guard lock(mu);
  return reportJson;
}

std::shared_ptr<const RenderedBody> ReportHub::TrendJson() const {
  std::lock_guard lock(mu);
  return trendJson;
}

std::shared_ptr<const RenderedBody> ReportHub::MovesJson() const {
  std::lock_guard lock(mu);
  return movesJson;
}

std::string ReportHub::StatusJson() const {
  std::lock_guard lock(mu);
  return statusJsonLocked();
}

std::string ReportHub::statusJsonLocked() const {
  std::string out;
  JsonWriter w(out);
  {
    auto o = w.object();
    w.key("intervalMs").number(std::chrono::duration_cast<std::chrono::milliseconds>(interval).count());
    w.key("passes").number(latest ? latest->Sequence : 0);
    w.key("passRunningSince");
    writeTime(w, passRunning);
    w.key("moving");
    if (moving) {
      writeJson(w, *moving);
    } else {
      w.null();
    }
    std::optional<ZonedTime> due;
    if (latest && !passRunning) {
      auto pause = std::max(interval, std::chrono::nanoseconds(0));
      due = ZonedTime{latest->Start.Instant + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                   latest->Duration + pause),
                      latest->Start.OffsetSeconds};
    }
    w.key("nextPassDue");
    writeTime(w, due);
    w.key("lastPass");
    if (latest) {
      appendJson(w.raw(), *latest, false);
    } else {
      w.null();
    }
    if (!leadershipText.empty()) w.key("leadership").string(leadershipText);
  }
  return out;
}

void ReportHub::SetLeadership(std::string json, std::string text) {
  std::lock_guard lock(mu);
  leaderJson = std::move(json);
  if (text == leadershipText) return;
  // A standby publishes no passes: the change reaches open pages as a status frame of its own.
  leadershipText = std::move(text);
  offerStatusLocked();
}

std::string ReportHub::LeaderJson() const {
  std::lock_guard lock(mu);
  return leaderJson;
}

std::optional<NodeDetail> ReportHub::Node(const std::string& name) const {
  std::shared_ptr<const PassReport> report;
  NodeDetail d;
  {
    std::lock_guard lock(mu);
    report = latest;
    auto h = nodeHistory(trend, name);
    if (h) {
      d.CPUHistory = std::move(*h);
      size_t n = d.CPUHistory.size();
      for (size_t i = trend.Passes.size() - n; i < trend.Passes.size(); ++i) d.HistoryTimes.push_back(trend.Passes[i].Time);
    }
  }
  if (report) {
    auto it = std::lower_bound(report->Nodes.begin(), report->Nodes.end(), name,
                               [](const NodeLoad& n, const std::string& k) { return n.Name < k; });
    if (it != report->Nodes.end() && it->Name == name) d.Load = *it;
  }
  if (!d.Load && d.CPUHistory.empty()) return std::nullopt;
  return d;
}

std::shared_ptr<StreamQueue> ReportHub::Subscribe() {
  std::lock_guard lock(mu);  // no frame published between this status and the queue's start
  return live.subscribe(namedFrame("status", statusJsonLocked()));
}

void ReportHub::Unsubscribe(const std::shared_ptr<StreamQueue>& q) { live.unsubscribe(q); }

size_t ReportHub::SubscriberCount() const { return live.subscriberCount(); }

}  // namespace evenkeel
