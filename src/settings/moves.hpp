// Several moves at once (MAX_MOVES_PER_PASS and its limits) and how a move waits for its
// replacement (MOVE_WAIT). Off by default: one move a pass, waiting for a running replacement by
// listings. Read once at
// start, before any second thread, with the other settings' warning for a malformed value.
#pragma once

#include <cstdint>

namespace evenkeel {

enum class MoveWait { Running, Bound };  // "running" (the default) or "bound"

struct MoveLimits {
  int64_t MaxMovesPerPass = 1;       // 1: the single move of a pass
  int64_t MaxMovesPerOwner = 1;      // moves of one owner in a pass
  int64_t MaxMovesPerNamespace = 0;  // 0: no limit
  int64_t MaxCordonedPercent = 10;   // of the schedulable nodes, rounded down, at least one node
  int64_t MoveRate = 10;             // moves started per second
  MoveWait Wait = MoveWait::Running;

  bool several() const { return MaxMovesPerPass > 1; }
};

// Unset or empty: the default; a value out of range (a count below 1, a namespace limit below 0,
// a percent outside 1..100) or a spelling not known warns "Invalid NAME: TEXT, using default D".
MoveLimits readMoveLimits();
// Lines in the start-up block's form for what differs from the default; nothing otherwise.
void logMoveLimits(const MoveLimits& m);

}  // namespace evenkeel
