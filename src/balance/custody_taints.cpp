#include "balance/custody_taints.hpp"

#include <utility>

#include "balance/custody.hpp"
#include "log.hpp"
#include "metrics/service_metrics.hpp"

namespace evenkeel {

namespace {

TaintRetry retryOf(const CordonTimings& t) { return {.attempts = t.attempts, .pause = t.retryPause}; }

}  // namespace

TaintCustody::TaintCustody(std::function<bool()> allowed) : writesAllowed(std::move(allowed)) {}

bool TaintCustody::allowed() const { return !writesAllowed || writesAllowed(); }

bool TaintCustody::writable() const {
  {
    std::lock_guard lock(mutex);
    if (closed) return false;
  }
  return allowed();
}

Result<TaintWrite> TaintCustody::write(const Clientset& clientset, const Key& k, bool on, const TaintRetry& retry) {
  std::string mark;
  {
    std::lock_guard lock(mutex);
    // A close between a place's hold and its write has lifted what it holds already: the write
    // must not start after it, or the taint would be left with nothing holding it.
    if (on && closed) return fail("stopping: taint of node " + k.first + " not placed");
    mark = marker;
    ++writesInFlight;
  }
  auto r = writeOverloadTaint(clientset, k.first, {.effect = k.second, .on = on, .marker = mark}, retry);
  std::lock_guard lock(mutex);
  --writesInFlight;
  writesDone.notify_all();
  if (r && *r == TaintWrite::Written) {
    ++writeCount;
    metrics::recordTaintWrite(k.second, on);
  }
  if (!on) {
    // The ledger holds only taints still left on: a lift that works or finds nothing clears it.
    if (r || r.error().HTTPStatus == 404) failed.erase(k);
    else failed[k] = true;
  }
  return r;
}

Result<TaintWrite> TaintCustody::place(const Clientset& clientset, const std::string& node, const std::string& effect,
                                       Reason why, const CordonTimings& t) {
  if (!allowed()) return fail("no writes allowed: taint of node " + node + " not placed");
  Key k{node, effect};
  {
    std::lock_guard lock(mutex);
    if (closed) return fail("stopping: taint of node " + node + " not placed");
    marker = t.marker;
    unsigned& reasons = held[k];
    bool already = reasons != 0;
    reasons |= why;  // held before the write, so that a close meanwhile lifts it too
    if (why == Guard) ++guardHolds[k];
    if (already) return TaintWrite::Unchanged;
  }
  auto r = write(clientset, k, true, retryOf(t));
  if (!r || *r == TaintWrite::NotOurs) {
    std::lock_guard lock(mutex);
    if (auto it = held.find(k); it != held.end() && dropHoldLocked(k, why) && (it->second &= ~unsigned(why)) == 0) {
      held.erase(it);
      // A patch whose answer was lost may have landed: the ledger lifts it if it is there.
      if (!r) failed[k] = true;
    }
  }
  return r;
}

// Moves at once may guard the same node: the guard reason goes with the last of them.
bool TaintCustody::dropHoldLocked(const Key& k, Reason why) {
  if (why != Guard) return true;
  auto g = guardHolds.find(k);
  if (g != guardHolds.end() && --g->second > 0) return false;
  if (g != guardHolds.end()) guardHolds.erase(g);
  return true;
}

Result<TaintWrite> TaintCustody::lift(const Clientset& clientset, const std::string& node, const std::string& effect,
                                      Reason why, const CordonTimings& t) {
  Key k{node, effect};
  {
    std::lock_guard lock(mutex);
    auto it = held.find(k);
    if (it == held.end() || !(it->second & why)) return TaintWrite::Unchanged;
    if (!dropHoldLocked(k, why)) return TaintWrite::Unchanged;  // another move's guard still holds it
    if ((it->second &= ~unsigned(why)) != 0) return TaintWrite::Unchanged;  // still held for the other reason
    held.erase(it);
    marker = t.marker;
  }
  auto r = write(clientset, k, false, retryOf(t));
  if (!r) logf("Failed to remove taint {}:{} from node {}: {}", overloadTaintKey, effect, node, r.error().Message);
  return r;
}

std::vector<std::string> TaintCustody::heldFor(const std::string& effect, Reason why) const {
  std::lock_guard lock(mutex);
  std::vector<std::string> nodes;
  for (const auto& [k, reasons] : held)
    if (k.second == effect && (reasons & why)) nodes.push_back(k.first);
  return nodes;
}

void TaintCustody::keepSoftLeftovers(bool keep) {
  std::lock_guard lock(mutex);
  keepSoft = keep;
}

void TaintCustody::liftLeftovers(const Clientset& clientset, const CordonTimings& t, const std::vector<NodeAmounts>& nodes) {
  {
    std::lock_guard lock(mutex);
    marker = t.marker;
  }
  for (const auto& n : nodes) {
    if (!t.marker.empty() && n.TaintedBy != t.marker) continue;
    for (const auto& taint : n.Taints) {
      if (taint.Key != overloadTaintKey) continue;
      Key k{n.Name, taint.Effect};
      {
        std::lock_guard lock(mutex);
        if (held.contains(k)) continue;
        if (keepSoft && taint.Effect == preferNoSchedule) {
          held[k] = Soft;  // the taint stage of this pass keeps it or lifts it
          continue;
        }
      }
      auto r = write(clientset, k, false, retryOf(t));
      if (!r) {
        logf("Unable to remove taint {}:{} from node {}, left by an earlier run of this service: {}", overloadTaintKey,
             taint.Effect, n.Name, r.error().Message);
      } else if (*r == TaintWrite::Written) {
        logf("Removed taint {}:{} from node {}, left by an earlier run of this service", overloadTaintKey, taint.Effect,
             n.Name);
      }
    }
  }
}

void TaintCustody::retryLedger(const Clientset& clientset, const CordonTimings& t) {
  std::vector<Key> keys;
  {
    std::lock_guard lock(mutex);
    for (const auto& [k, _] : failed) keys.push_back(k);
    if (!keys.empty()) marker = t.marker;
  }
  for (const auto& k : keys) {
    {
      std::lock_guard lock(mutex);
      if (held.contains(k)) {  // placed again since: the holder lifts it
        failed.erase(k);
        continue;
      }
    }
    auto r = write(clientset, k, false, retryOf(t));
    if (!r && r.error().HTTPStatus != 404) {
      logf("Still unable to remove taint {}:{} from node {}: {}", overloadTaintKey, k.second, k.first, r.error().Message);
    } else if (r && *r == TaintWrite::Written) {
      logf("Removed taint {}:{} from node {}, left by an earlier move", overloadTaintKey, k.second, k.first);
    }
  }
}

void TaintCustody::closeAndLift(const Clientset& clientset, Clock::time_point writesBy, Clock::time_point liftBy) {
  std::map<Key, unsigned> taken;
  {
    std::unique_lock lock(mutex);
    closed = true;
    // A placing write still in flight must land before the fresh read of its lift.
    writesDone.wait_until(lock, writesBy, [&] { return writesInFlight == 0; });
    taken = std::exchange(held, {});
    guardHolds.clear();
  }
  for (const auto& [k, reasons] : taken) {
    auto r = write(clientset, k, false, {.attempts = 1000, .pause = std::chrono::milliseconds(200), .deadline = liftBy});
    if (!r) {
      logf("Failed to remove taint {}:{} from node {}: {}", overloadTaintKey, k.second, k.first, r.error().Message);
    } else if (*r == TaintWrite::Written) {
      logf("Removed taint {}:{} from node {}", overloadTaintKey, k.second, k.first);
    }
  }
}

void TaintCustody::reopen() {
  std::lock_guard lock(mutex);
  closed = false;
}

uint64_t TaintCustody::writes() const {
  std::lock_guard lock(mutex);
  return writeCount;
}

std::vector<std::string> TaintCustody::ledger() const {
  std::lock_guard lock(mutex);
  std::vector<std::string> nodes;
  for (const auto& [k, _] : failed) nodes.push_back(k.first);
  return nodes;
}

}  // namespace evenkeel

namespace evenkeel {

bool CordonCustody::taintWritesAllowed() const {
  std::lock_guard lock(mutex);
  return allowedLocked(Clock::duration{0});
}

}  // namespace evenkeel
