// Whether the balancing loop still goes round, for /healthz. The loop notes the end of every
// pass; a standby replica notes every round of following the Lease instead (it runs no passes by
// design). The loop is live while its last sign is no older than the bound: three pauses plus the
// respawn timeout, the longest a pass waits for a replacement, so that one slow pass never fails
// the probe. The count starts when the state is made, for the first pass.
// Threading: the balancing and elector threads note, request threads ask; all of it atomics.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace evenkeel {

struct LoopLiveness {
  using Clock = std::chrono::steady_clock;
  LoopLiveness(std::chrono::nanoseconds interval, std::chrono::nanoseconds respawnTimeout,
               Clock::time_point start = Clock::now());
  const std::chrono::nanoseconds Bound;
  std::atomic<int64_t> LastSign;  // steady-clock nanoseconds
  std::atomic<bool> Standby{false};
  std::atomic<bool> Signed{false};  // a pass or a standby round has ended since start-up
};

void notePassEnded(LoopLiveness& l, LoopLiveness::Clock::time_point at = LoopLiveness::Clock::now());
// After each round of the elector. On standby every round is a sign; the first round that leads
// starts the count for the first pass afresh, and later rounds that lead are no sign: only
// passes are.
void noteLeaseRound(LoopLiveness& l, bool leading, LoopLiveness::Clock::time_point at = LoopLiveness::Clock::now());

struct LivenessVerdict {
  bool Live = true;
  std::string Text;  // one line, without its newline
};
LivenessVerdict checkLiveness(const LoopLiveness& l, LoopLiveness::Clock::time_point now = LoopLiveness::Clock::now());

}  // namespace evenkeel
