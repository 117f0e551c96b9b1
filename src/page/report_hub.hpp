// Where the balancing thread leaves what its passes saw and did, for the web side to read: the
// latest pass report, the trend, the last 100 move records (kept and judged by its MoveLedger,
// balance/move_ledger.hpp), the pass and move under way, rendered as the page's JSON, and live
// frames for the page's stream ("event: status", "event: pass", "event: move", and
// "event: moveEffect" when a move is judged).
// Threading: the balancing thread calls PassBegan, MoveBegan and Publish; it renders the JSON
// itself and holds the lock only to add the trend point, swap pointers and hand the frames to
// the live streams' fan-out, so a reader never holds it up for longer than that or one node's
// history. At the end of Publish it counts the frames full queues missed (a look at each queue).
// Request threads call the readers and Subscribe/Unsubscribe concurrently. Memory: one report
// (about 250 B a node), the trend (see trend.hpp), 100 move records, and for each move not yet
// judged (one or two, at most 100) the report of its pass.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "balance/move_effect.hpp"
#include "balance/move_ledger.hpp"
#include "balance/pass_report.hpp"
#include "balance/trend.hpp"
#include "events/stream_fanout.hpp"
#include "text/rendered_body.hpp"

namespace evenkeel {

inline constexpr size_t liveFrameRoom = 16;

// One node as the latest pass saw it, with its CPU percent over the last passes.
struct NodeDetail {
  std::optional<NodeLoad> Load;
  std::vector<std::optional<int16_t>> CPUHistory;  // oldest first
  std::vector<ZonedTime> HistoryTimes;             // the pass start of each sample
};

class ReportHub {
 public:
  // `interval` is the pause after each pass, for "next pass due".
  explicit ReportHub(std::chrono::nanoseconds interval);
  // How moves are followed; set before the first pass (without it, as a default MoveFollowUp).
  void FollowMoves(MoveFollowUp f);

  void PassBegan(ZonedTime at);
  void MoveBegan(const MoveStart& m);
  // Several moves a pass: how many the pass runs, and each one's end (the status lists those
  // under way). One call at a time (the pass's executor sees to it).
  void MovesPlanned(size_t n);
  void MoveEnded(const std::string& ns, const std::string& pod);
  // Stores the report (its Sequence is set here), the trend point and its move, and offers the
  // frames to every live stream that has room.
  void Publish(PassReport report);

  std::shared_ptr<const PassReport> Latest() const;
  std::shared_ptr<const RenderedBody> ReportJson() const;  // "null" before the first pass
  std::shared_ptr<const RenderedBody> TrendJson() const;
  std::shared_ptr<const RenderedBody> MovesJson() const;   // oldest first
  std::string StatusJson() const;
  // Leader election: the /api/leader document, and the text the status then shows as
  // "leadership" (nothing when empty, as without election); a new text goes out as a status frame.
  void SetLeadership(std::string leaderJson, std::string text);
  std::string LeaderJson() const;
  std::optional<NodeDetail> Node(const std::string& name) const;  // nothing for a node never seen
  // Where the page's count of cordons asks which nodes the service holds cordoned (the custody);
  // set before the web server starts. Without it, none.
  void KnowCordons(std::function<std::vector<std::string>()> held);
  std::vector<std::string> CordonsHeld() const;

  // A queue of the live frames that starts with the current status frame.
  std::shared_ptr<StreamQueue> Subscribe();
  void Unsubscribe(const std::shared_ptr<StreamQueue>& q);
  size_t SubscriberCount() const;

 private:
  std::string statusJsonLocked() const;
  void offerLocked(std::span<const Frame> frames);  // to every live stream, under `mu`
  void offerStatusLocked();

  const std::chrono::nanoseconds interval;
  mutable std::mutex mu;  // taken before the fan-out's own
  StreamFanout live;
  std::shared_ptr<const PassReport> latest;
  std::string latestSummary;  // `latest` without its nodes, rendered once for the pass and status frames
  std::shared_ptr<const RenderedBody> reportJson, trendJson, movesJson;
  Trend trend;        // written by Publish under `mu`, read by it without
  MoveLedger ledger;  // the balancing thread's alone
  std::optional<ZonedTime> passRunning;
  std::optional<MoveStart> moving;
  size_t movesPlanned = 0;           // several moves a pass: planned by the pass running
  std::vector<MoveStart> underWay;   // several moves a pass: begun and not yet ended
  std::string leaderJson, leadershipText;
  std::function<std::vector<std::string>()> cordonsHeld;
};

// The stream frame of a named event: "event: NAME\ndata: JSON\n\n".
Frame namedFrame(std::string_view name, std::string_view json);

}  // namespace evenkeel
