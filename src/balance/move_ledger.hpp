// The record of the last moves and the follow-up of those not yet judged, kept from pass to pass
// for the report hub (page/report_hub.hpp), which shows them. A move is followed after its pass
// (MoveFollowUp): when its pass ends and at the start of each later pass its real replacement is
// looked for; the first later pass that ends with one bound gives the figures "after" and the
// verdict, and a move whose replacement is not seen by the first pass that starts after
// POD_RESPAWN_TIMEOUT from the delete is judged "unknown" for good. A judged move is counted in
// evenkeel_moves_total, and handed to MoveFollowUp::judged, by announce.
// Threading: the balancing thread's alone; not synchronised. Memory: `moveRecordLimit` records,
// and for each move not yet judged (one or two, at most as many) the report of its pass. A pass
// with several moves (PassReport::Moves) has each followed as its own.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "balance/move_effect.hpp"
#include "balance/pass_report.hpp"

namespace evenkeel {

inline constexpr size_t moveRecordLimit = 100;

class MoveLedger {
 public:
  // How moves are followed; set before the first pass (without it, as a default MoveFollowUp).
  void follow(MoveFollowUp f) { followUp = std::move(f); }
  // Before the delete: notes the owner's pods now, which are not its replacement.
  void moveBegan(const MoveStart& m);
  // Looks for the replacements of the moves not yet judged; true when a record changed.
  bool passBegan();
  // Fills the figures "before" of the report's move and notes its replacement when bound already.
  void passEnding(PassReport& report);
  // Judges the moves seen (with `report` as the figures after), then keeps the report's move;
  // returns the moves judged now. Call after passEnding, with the same report.
  std::vector<MoveRecord> passEnded(const std::shared_ptr<const PassReport>& report);
  // Counts the judged moves and hands them to MoveFollowUp::judged.
  void announce(const std::vector<MoveRecord>& judged) const;

  const std::deque<MoveRecord>& moves() const { return records; }

 private:
  bool noteReplacement(MoveRecord& m, const std::optional<std::vector<uint64_t>>& before) const;
  void store(const MoveRecord& m);

  struct PendingMove {
    MoveRecord Record;
    std::shared_ptr<const PassReport> Made;       // the move's pass: the figures before
    std::optional<std::vector<uint64_t>> Before;  // the owner's pods before the delete
    bool GivenUp = false;
  };

  MoveFollowUp followUp;
  std::deque<MoveRecord> records;  // oldest first
  std::deque<PendingMove> pending;
  void keep(const MoveRecord& m, const std::shared_ptr<const PassReport>& made);
  void noteFigures(MoveRecord& m, const PassReport& report);

  using OwnedBefore = std::optional<std::vector<uint64_t>>;
  // By "namespace/pod" of the moves under way: their owners' pods before the delete.
  std::unordered_map<std::string, OwnedBefore> beforePods;
  std::unordered_map<std::string, OwnedBefore> endingBefore;  // of the ending pass's moves, from passEnding
};

// The spread of CPU percent a report shows; nothing without a node with a percentage.
std::optional<int64_t> spreadOf(const PassReport& r);

}  // namespace evenkeel
