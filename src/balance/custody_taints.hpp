// The custody of this service's taints (cluster/node_taints.hpp): which nodes carry one for
// which reason, the one place that puts them on and takes them off, and the ledger of those it
// failed to take off. A taint (node, effect) may be held for two reasons at once, SOFT_TAINT's
// (the node is overloaded) and a move's guard; it is written when its first reason comes and
// taken off when its last goes, so that each change costs one write and none is written twice.
// Part of the cordon custody (custody.hpp), which closes it when it stops or loses the lease,
// reopens it when leading anew, and has it lift leftovers at the start of every pass.
//
// Threads: the pass thread places and lifts; the signal or elector thread closes. Safe for all
// at once; calls that write block on the API, never under the lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "balance/pass_settings.hpp"
#include "cluster/api.hpp"
#include "cluster/node_taints.hpp"

namespace evenkeel {

class TaintCustody {
 public:
  using Clock = std::chrono::steady_clock;
  enum Reason : unsigned { Soft = 1, Guard = 2 };

  // `writesAllowed` (from the cordon custody, outside its lock) says whether the lease allows writes.
  explicit TaintCustody(std::function<bool()> writesAllowed = {});

  // Holds (node, effect) for `why`, writing the taint when no reason held it yet. NotOurs: a taint
  // of our key that is not ours is there (not held). An error: closed, or the write failed (the
  // ledger then takes it off, should the patch have landed unanswered).
  Result<TaintWrite> place(const Clientset& clientset, const std::string& node, const std::string& effect, Reason why,
                           const CordonTimings& t);
  // Drops `why`; takes the taint off when no reason is left (a failure goes into the ledger).
  // Nothing held for `why`: Unchanged, nothing written.
  Result<TaintWrite> lift(const Clientset& clientset, const std::string& node, const std::string& effect, Reason why,
                          const CordonTimings& t);
  // Whether a place may write now (not closed, the lease allows it).
  bool writable() const;
  // The nodes held for `why`, in name order.
  std::vector<std::string> heldFor(const std::string& effect, Reason why) const;

  // After start-up or a new leadership, from the cordon custody's listing of the nodes: lifts
  // every taint of ours (our key under our mark) that nothing holds; SOFT_TAINT's kind is adopted
  // instead when keepSoft is set (the pass's taint stage then keeps or lifts it).
  void liftLeftovers(const Clientset& clientset, const CordonTimings& t, const std::vector<NodeAmounts>& nodes);
  void keepSoftLeftovers(bool keep);
  // At the start of every pass: the ledger tried again.
  void retryLedger(const Clientset& clientset, const CordonTimings& t);

  // No more writes; waits for a write in flight until `writesBy`, then lifts every taint held
  // before `liftBy` (failures into the ledger), each logged.
  void closeAndLift(const Clientset& clientset, Clock::time_point writesBy, Clock::time_point liftBy);
  void reopen();

  // The taint writes made (on and off); the nodes in the ledger (for tests and the report).
  uint64_t writes() const;
  std::vector<std::string> ledger() const;

 private:
  using Key = std::pair<std::string, std::string>;  // node, effect
  bool allowed() const;
  // One write, counted; a lift that fails goes into the ledger.
  Result<TaintWrite> write(const Clientset& clientset, const Key& k, bool on, const TaintRetry& retry);

  std::function<bool()> writesAllowed;
  mutable std::mutex mutex;
  std::condition_variable writesDone;
  bool dropHoldLocked(const Key& k, Reason why);  // false: another move's guard still holds it
  std::map<Key, unsigned> held;  // the reasons each taint is held for
  std::map<Key, unsigned> guardHolds;  // how many moves under way guard each taint
  std::map<Key, bool> failed;    // the ledger: taints whose lift failed
  std::string marker;            // the installation's mark, as the last call gave it
  bool closed = false;
  bool keepSoft = false;
  int writesInFlight = 0;
  uint64_t writeCount = 0;
};

}  // namespace evenkeel
