// What the pass remembers of the load from pass to pass when USAGE_SMOOTHING, OVERLOAD_PASSES,
// NORMAL_PASSES or OWNER_COOLDOWN is set: per node the smoothed usage (a ring of the last
// readings for max:K and mean:K) and the class it holds with its streak, and the moves of the last
// hour, to count those that undid an earlier one. The service owns one for its lifetime (nothing
// survives a restart) and hands it to each pass; only the balancing thread touches it.
// Memory: about 200 bytes a node (plus 16 per reading kept), measured in bench/micro.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "balance/cooldown.hpp"
#include "balance/node_table.hpp"
#include "settings/smoothing.hpp"

namespace evenkeel {

// A move undoes an earlier one when a pod of the same owner goes back to the node the earlier
// move took one off, within this long.
inline constexpr std::chrono::hours undoWindow{1};

// One node's smoothed usage. The first reading starts it.
struct SmoothState {
  double CPU = 0, Mem = 0;  // ewma
  bool Started = false;
  std::vector<CpuAndMemory> Ring;  // max and mean: the last readings, oldest overwritten
  uint32_t Next = 0;
};
// The figure in force after `reading`; the reading itself for SmoothingKind::None.
CpuAndMemory smoothReading(SmoothState& s, CpuAndMemory reading, const Smoothing& how);

// The class a node holds and its streak of passes classified otherwise.
struct Hysteresis {
  NodeClass Held = NodeClass::Neither;
  NodeClass Toward = NodeClass::Neither;  // the last class read, while Streak > 0
  int Streak = 0;
};
// The class in force after a pass that read `reading`: a node enters Over or Under after
// `enterPasses` readings of it in a row and leaves it after `leavePasses` readings of anything
// else in a row (then the reading counts toward the next class at once). 1 and 1: the reading.
NodeClass settleClass(Hysteresis& h, NodeClass reading, int enterPasses, int leavePasses);

class LoadMemory {
 public:
  explicit LoadMemory(Smoothing how) : how_(how) {}

  // Instead of NodeTable::classify: smooths the rows' usage (the reading kept in LoadNote::Raw),
  // classifies on the smoothed figures, then holds each node's class as settleClass says (a
  // node on its way gets a LoadNote::OnItsWay). A node missing from this table is forgotten: when
  // it comes back it starts again.
  Classification classify(NodeTable& nodes, int64_t overloadThreshold, int64_t underloadThreshold);

  // A completed move (its `ToNode` the target the pass named); true when it undid an earlier one.
  // Its nodes' smoothing starts again at their next reading: the move changed their load, and
  // figures from before it would make the pass act on load that has left (its class is kept).
  bool noteMove(const RecentMove& move);
  int64_t movesUndone() const { return undone_; }
  size_t nodesKept() const { return nodes_.size(); }

  // Drops every node's smoothing and class (kept: the moves and the count), as after a pause
  // in which the readings went on without this memory (a standby replica's).
  void forgetLoad() { nodes_.clear(); }

  // For simulations only: every remembered move becomes `by` older.
  void age(std::chrono::nanoseconds by);

 private:
  struct NodeState {
    SmoothState Smooth;
    Hysteresis Held;
    uint64_t SeenAt = 0;  // the pass that last read the node
  };

  Smoothing how_;
  std::unordered_map<std::string, NodeState> nodes_;
  std::vector<NodeState*> rowStates_;  // this pass's, by measured row
  uint64_t pass_ = 0;
  std::deque<RecentMove> moves_;  // of the last undoWindow, oldest first
  int64_t undone_ = 0;
};

}  // namespace evenkeel
