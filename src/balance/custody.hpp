// The custody of this service's cordons: the one place that decides whether a move may cordon,
// places and lifts its cordon, waits for a write in flight before anyone else lifts it, logs
// every lift, and keeps the ledger of cordons it failed to lift.
//
// Every cordon carries a mark naming the installation (CordonTimings::marker, "evenkeel/<ns>"),
// the holder (this replica) and the hold (one move's cordon): "evenkeel/ops@replica-a/1f2e3d4c-7".
// A lift, from a fresh read, leaves alone a cordon whose mark is not its hold's (another replica's,
// or one whose mark a third party removed). Only when this replica starts or starts leading does
// it lift cordons of its installation's other holds (left by a run or a leader that is gone), the
// bare installation mark of earlier versions among them. Without a marker there are no marks.
//
// Several moves may hold at once (one hold per node, up to allowHolds; one by default); each
// move's calls name its node. Stop and revoke lift every hold, the ledger keeps every failure.
//
// Threads: the pass's moves hold, cordon and lift; the signal thread stops; the elector's
// thread allows writes while leading and revokes them when leadership is lost. Safe for all of
// them at once; calls that lift block on the API.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "balance/custody_taints.hpp"
#include "balance/pass_settings.hpp"
#include "cluster/api.hpp"

namespace evenkeel {

class CordonCustody {
 public:
  using Clock = std::chrono::steady_clock;
  // Makes a cordon about to be placed durable elsewhere (the Lease) before it is placed; false
  // stops the move. Runs on the pass thread, outside the lock.
  using Recorder = std::function<bool()>;

  // Without leader election: writes allowed until stop. `holder` names this replica in marks.
  explicit CordonCustody(std::string holder = {});
  // With leader election: writes allowed only while allowUntil says so, and a hold needs `margin`
  // of it left; each hold is recorded first.
  CordonCustody(std::string holder, Clock::duration margin, Recorder recorder);

  // --- A move, on the thread that runs it ---
  // How many holds may exist at once (the most moves a pass runs together); 1 unless set.
  void allowHolds(size_t n);
  // Takes custody of a cordon of `node` about to be placed; false when no move may start (or
  // `node` is held already, or allowHolds holds exist).
  bool hold(const std::string& node, const CordonTimings& t);
  // Cordons the held node with this hold's mark; on failure the hold ends. Without `node`: the
  // one hold there is.
  Result<void> cordon(const Clientset& clientset, const CordonTimings& t, const std::string& node = {});
  // Whether the move still has its cordon and may write (not stopped, revoked or out of lease).
  bool keeps(const std::string& node = {}) const;
  enum class Lift {
    Undo,  // the move gives up: lift even if the cordon was taken, log failures only
    Done,  // the move is over: lift only if still held, log the outcome
  };
  struct Lifted {
    bool done = false;  // the node is uncordoned
    std::string error;  // the uncordon failed: the node is in the ledger
  };
  // Lifts the move's cordon and ends the hold; nothing when a Done found it taken (its taker lifts it).
  std::optional<Lifted> lift(const Clientset& clientset, const CordonTimings& t, Lift how, const std::string& node = {});
  // Cordons this custody holds or failed to lift: what counts against a cap on cordons at once.
  size_t cordonsKept() const;

  // --- The start of every pass ---
  // Lifts the cordons left behind (once after start and after each new leadership: the one the
  // Lease notes, then every node marked by the installation), then tries the ledger again.
  void liftLeftovers(const Clientset& clientset, const CordonTimings& t);

  // --- Leadership, from the elector's thread ---
  // Leading anew, writes allowed until `until`; `leftover`: the cordon the Lease notes as not
  // lifted by an earlier leader (empty: none).
  void startLeading(Clock::time_point until, const std::string& leftover);
  void allowUntil(Clock::time_point until);  // renewed
  // Leadership lost: no more writes; lifts the held cordons before `liftBy` (after waiting for a
  // write in flight). Logs `lost`, followed by ", uncordoning node X" while a cordon is held
  // (", uncordoning nodes [X Y]" while several are).
  void revoke(const Clientset& clientset, const std::string& lost, Clock::time_point liftBy);
  // The node to note on the Lease: the first held cordon, else a leftover not yet lifted.
  std::optional<std::string> noted() const;

  // --- Exit, from the signal thread ---
  // Nothing may be held from now on; every held cordon is lifted (writes in flight waited for up
  // to 5 s, each lift within 5 s more). Logs "`cause`, uncordoning node X before exit" (with
  // several "nodes [X Y]") or "`cause`, exiting". Returns a node left cordoned, if a lift failed.
  std::optional<std::string> stop(const Clientset& clientset, const std::string& cause);

  // The nodes this service knows it holds cordoned: the move's, then the ledger's (the page's count).
  std::vector<std::string> cordonsHeld() const;
  // For tests: the nodes in the ledger.
  std::vector<std::string> leftCordoned() const;

  // --- Taints (custody_taints.hpp): held, lifted and closed with the cordons ---
  TaintCustody& taints() { return taints_; }
  const TaintCustody& taints() const { return taints_; }

 private:
  // Whose cordon an entry may lift: the mark its hold placed, the mark a hold found on a node
  // cordoned before it (unless another holder's), or any mark of the installation (`mark`).
  enum class Rule { Placed, Found, Leftover };
  struct Entry {
    std::string node;
    std::string mark;
    Rule rule = Rule::Placed;
  };
  // One hold: the custody's view (what stop and revoke lift) and the move's own, kept until its
  // lift; `taken`: revoked or stopped while held, the taker lifts the cordon.
  struct Slot {
    std::string node;
    std::optional<Entry> held;
    std::optional<Entry> moving;
    bool taken = false;
  };
  Slot* slotLocked(const std::string& node);  // "" : the first
  const Slot* slotLocked(const std::string& node) const;
  void dropIfEmptyLocked(const std::string& node);
  std::vector<Entry> takeAllLocked();
  static std::string nodesPhrase(const std::vector<Entry>& entries);  // marks every held slot taken, returns their entries
  bool allowedLocked(Clock::duration needed) const;
  bool mayLift(const Entry& e, const std::string& found) const;
  // Lifts the taken cordon e from a fresh read, after waiting for a write in flight until
  // `writesBy`, before `liftBy` and within `liftWithin` of the wait's end; logs the outcome as a
  // move's uncordon (`unanswered` if the wait ran out); a failure goes into the ledger.
  Result<void> liftTaken(const Clientset& clientset, const Entry& e, Clock::time_point writesBy, Clock::time_point liftBy,
                         Clock::duration liftWithin, const std::string& unanswered);
  void lifted(const Entry& e, bool done);  // the ledger after a lift of e
  void liftMarkedNodes(const Clientset& clientset, const CordonTimings& t);
  void retryLedger(const Clientset& clientset, const CordonTimings& t);

  const std::string holder;
  const std::string holdPrefix;  // unique to this process
  mutable std::mutex mutex;
  std::condition_variable writesDone;
  std::vector<Slot> slots;  // one per hold, in the order they were taken
  size_t holdLimit = 1;
  bool stopped = false;
  std::optional<Clock::time_point> allowedUntil;  // nothing: no limit
  Clock::duration margin{0};
  Recorder recorder;
  int writesInFlight = 0;
  uint64_t holds = 0;
  bool leftoversDue = true;
  std::string leftover;  // noted on the Lease by an earlier leader, not yet lifted
  std::vector<Entry> ledger;

  // --- Taints ---
  bool taintWritesAllowed() const;  // not stopped, and the lease allows writes
  TaintCustody taints_{[this] { return taintWritesAllowed(); }};
};

}  // namespace evenkeel
