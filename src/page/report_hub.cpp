#include "page/report_hub.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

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

void ReportHub::offerLocked(std::span<const Frame> frames) { live.publish(frames); }

void ReportHub::offerStatusLocked() { offerLocked(std::array{namedFrame("status", statusJsonLocked())}); }

void ReportHub::FollowMoves(MoveFollowUp f) { ledger.follow(std::move(f)); }

void ReportHub::PassBegan(ZonedTime at) {
  const bool changed = ledger.passBegan();
  auto movesBody = changed ? rendered(renderMoves(ledger.moves())) : nullptr;
  std::lock_guard lock(mu);
  if (movesBody) movesJson = movesBody;
  passRunning = at;
  offerStatusLocked();
}

void ReportHub::MoveBegan(const MoveStart& m) {
  ledger.moveBegan(m);
  std::lock_guard lock(mu);
  moving = m;
  if (movesPlanned > 0) underWay.push_back(m);
  offerStatusLocked();
}

void ReportHub::MovesPlanned(size_t n) {
  std::lock_guard lock(mu);
  movesPlanned = n;
  underWay.clear();
  offerStatusLocked();
}

void ReportHub::MoveEnded(const std::string& ns, const std::string& pod) {
  std::lock_guard lock(mu);
  std::erase_if(underWay, [&](const MoveStart& m) { return m.Namespace == ns && m.Pod == pod; });
  if (moving && moving->Namespace == ns && moving->Pod == pod) {
    moving = underWay.empty() ? std::nullopt : std::optional<MoveStart>(underWay.back());
  }
  offerStatusLocked();
}

void ReportHub::Publish(PassReport report) {
  // Everything that costs time in proportion to the cluster is done before the lock.
  {
    std::lock_guard lock(mu);
    report.Sequence = latest ? latest->Sequence + 1 : 1;
  }
  ledger.passEnding(report);
  auto shared = std::make_shared<const PassReport>(std::move(report));
  std::vector<MoveRecord> judged = ledger.passEnded(shared);
  std::string full;
  appendJson(full, *shared);
  std::string summary;
  appendJson(summary, *shared, false);
  std::string passFrame;
  {
    JsonWriter w(passFrame);
    auto o = w.object();
    w.key("report").raw(summary);
    writeJson(w.key("trend"), trendPoint(*shared));
  }
  std::string moveFrame;
  if (shared->Move) appendJson(moveFrame, *shared->Move);
  std::vector<std::string> moveFrames;  // several moves a pass: one frame each
  for (const auto& m : shared->Moves) appendJson(moveFrames.emplace_back(), m);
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
  if (shared->Move || !shared->Moves.empty() || !judged.empty()) movesBody = rendered(renderMoves(ledger.moves()));
  std::vector<Frame> frames;
  for (const auto& m : judged) {
    std::string json;
    appendJson(json, m);
    frames.push_back(namedFrame("moveEffect", json));
  }
  if (!moveFrame.empty()) frames.push_back(namedFrame("move", moveFrame));
  for (const auto& f : moveFrames) frames.push_back(namedFrame("move", f));
  frames.push_back(namedFrame("pass", passFrame));

  {
    std::lock_guard lock(mu);
    trendJson = trendBody;
    if (movesBody) movesJson = movesBody;
    latest = shared;
    latestSummary = std::move(summary);
    reportJson = reportBody;
    passRunning.reset();
    moving.reset();
    movesPlanned = 0;
    underWay.clear();
    frames.push_back(namedFrame("status", statusJsonLocked()));
    offerLocked(frames);
  }
  ledger.announce(judged);
  // The frames full queues missed since the last pass are counted now, once a pass, off the lock
  // and off the publishing: a look at every queue would cost each frame 10 ms at 10,000 pages.
  live.countMissed();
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
    if (movesPlanned > 0) {  // several moves a pass: "3 of 5 moves under way"
      w.key("movesPlanned").number(uint64_t{movesPlanned});
      w.key("movesUnderWay");
      auto list = w.array();
      for (const auto& m : underWay) writeJson(w, m);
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
      w.raw(latestSummary);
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
    if (const NodeLoad* n = findNode(report->Nodes, name)) d.Load = *n;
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

void ReportHub::KnowCordons(std::function<std::vector<std::string>()> held) {
  std::lock_guard lock(mu);
  cordonsHeld = std::move(held);
}

std::vector<std::string> ReportHub::CordonsHeld() const {
  std::function<std::vector<std::string>()> held;
  {
    std::lock_guard lock(mu);
    held = cordonsHeld;
  }
  return held ? held() : std::vector<std::string>{};
}

}  // namespace evenkeel
