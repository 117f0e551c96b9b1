// The cordon a move holds, and whether a move may write at all. The service owns one and hands
// it to every pass; the pass thread holds and releases, the signal thread stops it, and with
// leader election the elector allows writes while the lease lasts and revokes them when it is
// lost. Without leader election writes are always allowed until stop. Safe for use from all
// these threads at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace evenkeel {

class HeldCordon {
 public:
  using Clock = std::chrono::steady_clock;
  // Makes a cordon about to be placed durable elsewhere (the Lease) before it is placed; false
  // stops the move. Runs on the pass thread, outside the lock.
  using Recorder = std::function<bool()>;

  HeldCordon() = default;
  // Writes are allowed only until allowUntil says otherwise, and a hold needs `margin` of it left.
  HeldCordon(Clock::duration margin, Recorder recorder);

  // Notes that a move is about to cordon `node`; false when the move must not start (stopped,
  // writes not allowed for long enough, a cordon still held, or the recorder failed).
  bool hold(const std::string& node);
  // Whether the held cordon is still the move's own; when not, whoever stopped or revoked the
  // move lifts it.
  bool stillHeld() const;
  // Whether writes are allowed now (the delete asks).
  bool mayWrite() const;
  void release();
  // The node whose cordon is held (also while it is being lifted after stop or revoke), if any.
  std::optional<std::string> current() const;

  // From now on nothing may be held. Takes the held cordon from its move, which then leaves it
  // to the caller; returns its node, if any. The caller tries to lift it, then calls lifted.
  std::optional<std::string> stop();
  void lifted();

  // Leader election: writes are allowed until `t`.
  void allowUntil(Clock::time_point t);
  // As stop, but only until the next allowUntil.
  std::optional<std::string> revoke();
  // A cordon left by an earlier holder of the lease, to be lifted as if this one held it; kept
  // in current() until released.
  void adopt(const std::string& node);

  // A cordon or uncordon of the held node is in flight from the pass thread. Whoever stopped
  // the move waits for it (writeEnds) before lifting the cordon from a fresh read, so that a
  // write landing late cannot cordon the node again behind its back.
  void writeBegins();
  void writeEnds();
  // False when a write was still in flight at `deadline`.
  bool waitForWrites(Clock::time_point deadline);

  // The ledger of cordons this service placed and failed to lift: lifted again at the start of
  // every later pass until that succeeds.
  void leftCordoned(const std::string& node);
  void liftedAtLast(const std::string& node);
  std::vector<std::string> leftCordonedNodes() const;

 private:
  bool allowedLocked(Clock::duration margin) const;

  mutable std::mutex mutex;
  std::optional<std::string> held;
  bool taken = false;  // revoked or stopped while held: the move leaves the cordon alone
  bool stopped = false;
  std::optional<Clock::time_point> allowedUntil;  // nothing: no limit
  Clock::duration margin{0};
  Recorder recorder;
  int writesInFlight = 0;
  std::condition_variable writesDone;
  std::vector<std::string> ledger;
};

}  // namespace evenkeel
