// Where the balancing thread leaves what its passes saw and did, for the web side to read: the
// latest pass report, the trend, the last 100 move records, the pass and move under way, and
// live frames for the page's stream ("event: status", "event: pass", "event: move", and
// "event: moveEffect" when a move is judged).
// A move is followed after its pass (MoveFollowUp): when its pass is published and at the start of
// each later pass the hub looks for its real replacement; the first later pass that starts with
// one bound gives the figures "after" and the verdict, and a move whose replacement is not seen
// by the first pass that starts after POD_RESPAWN_TIMEOUT from the delete is judged "unknown" for
// good. A judged move is counted in
// evenkeel_moves_total then, and handed to MoveFollowUp::judged.
// Threading: the balancing thread calls PassBegan, MoveBegan and Publish; it renders the JSON
// itself and holds the lock only to add the trend point, swap pointers and hand the frames to
// the live streams' fan-out (a look at each queue, for the frames full ones miss), so a reader
// never holds it up for longer than that or one node's history.
// Request threads call the readers and Subscribe/Unsubscribe concurrently. Memory: one report
// (about 250 B a node), the trend (see trend.hpp), 100 move records, and for each move not yet
// judged (one or two, at most 100) the report of its pass.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "balance/move_effect.hpp"
#include "balance/pass_report.hpp"
#include "balance/trend.hpp"
#include "events/stream_fanout.hpp"
#include "text/rendered_body.hpp"

namespace evenkeel {

inline constexpr size_t moveRecordLimit = 100;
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

  // A queue of the live frames that starts with the current status frame.
  std::shared_ptr<StreamQueue> Subscribe();
  void Unsubscribe(const std::shared_ptr<StreamQueue>& q);
  size_t SubscriberCount() const;

 private:
  std::string statusJsonLocked() const;
  void offerLocked(std::span<const Frame> frames);  // to every live stream, under `mu`
  void offerStatusLocked();
  // The balancing thread's own: looks for the replacements of the moves not yet judged.
  bool lookForReplacements();
  bool noteReplacement(MoveRecord& m, const std::optional<std::vector<uint64_t>>& before) const;
  std::vector<MoveRecord> judgeSeen(const std::shared_ptr<const PassReport>& after);
  void storeMove(const MoveRecord& m);

  struct PendingMove {
    MoveRecord Record;
    std::shared_ptr<const PassReport> Made;       // the move's pass: the figures before
    std::optional<std::vector<uint64_t>> Before;  // the owner's pods before the delete
    bool GivenUp = false;
  };

  const std::chrono::nanoseconds interval;
  mutable std::mutex mu;  // taken before the fan-out's own
  StreamFanout live;
  std::shared_ptr<const PassReport> latest;
  std::shared_ptr<const RenderedBody> reportJson, trendJson, movesJson;
  Trend trend;                  // written by Publish under `mu`, read by it without
  std::deque<MoveRecord> moves;  // the balancing thread's alone, as are the three below
  MoveFollowUp follow;
  std::deque<PendingMove> pending;
  std::string beforeKey;  // "namespace/pod" of the move under way, whose owner's pods are in `beforePods`
  std::optional<std::vector<uint64_t>> beforePods;
  std::optional<ZonedTime> passRunning;
  std::optional<MoveStart> moving;
  std::string leaderJson, leadershipText;
};

// The stream frame of a named event: "event: NAME\ndata: JSON\n\n".
Frame namedFrame(std::string_view name, std::string_view json);

}  // namespace evenkeel
