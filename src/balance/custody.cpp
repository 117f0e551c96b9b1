#include "balance/custody.hpp"

#include <algorithm>
#include <random>
#include <utility>

#include "balance/cordon.hpp"
#include "log.hpp"

namespace evenkeel {

namespace {

using namespace std::chrono;

std::string processNonce() {
  std::random_device rd;
  return fmt::format("{:08x}-", rd());
}

bool isInstallations(const std::string& installation, const std::string& mark) {
  return !installation.empty() && (mark == installation || mark.starts_with(installation + "@"));
}

// The one wording of a lift's outcome, as a move's uncordon logs it (a success only if `sayDone`).
void logLift(const Result<Uncordon>& r, const std::string& node, bool sayDone) {
  if (!r) {
    logJoin("Failed to uncordon node", node, r.error());
  } else if (*r == Uncordon::NotOurs) {
    logf("Left node {} cordoned: its cordon is not this hold's to lift", node);
  } else if (sayDone) {
    logJoin("Succesfuly uncordoned node", node);
  }
}

}  // namespace

// "node X", or "nodes [X Y]" for several.
std::string CordonCustody::nodesPhrase(const std::vector<Entry>& entries) {
  if (entries.size() == 1) return "node " + entries.front().node;
  std::string names;
  for (const auto& e : entries) names += (names.empty() ? "" : " ") + e.node;
  return "nodes [" + names + "]";
}

CordonCustody::CordonCustody(std::string holderName) : holder(std::move(holderName)), holdPrefix(processNonce()) {}

CordonCustody::CordonCustody(std::string holderName, Clock::duration margin, Recorder recorder)
    : holder(std::move(holderName)),
      holdPrefix(processNonce()),
      allowedUntil(Clock::time_point{}),
      margin(margin),
      recorder(std::move(recorder)) {}

bool CordonCustody::allowedLocked(Clock::duration needed) const {
  return !stopped && (!allowedUntil || Clock::now() + needed <= *allowedUntil);
}

bool CordonCustody::mayLift(const Entry& e, const std::string& found) const {
  switch (e.rule) {
    case Rule::Placed:
      return found == e.mark;
    case Rule::Found: {
      // A node cordoned before the hold ends schedulable, unless its cordon changed hands since
      // or is another replica's.
      auto at = found.find('@');
      bool anotherHolders = at != std::string::npos && found.substr(at + 1, found.find('/', at) - at - 1) != holder;
      return found == e.mark && !anotherHolders;
    }
    case Rule::Leftover:
      return isInstallations(e.mark, found);
  }
  return false;
}

CordonCustody::Slot* CordonCustody::slotLocked(const std::string& node) {
  for (auto& slot : slots) {
    if (node.empty() || slot.node == node) return &slot;
  }
  return nullptr;
}

const CordonCustody::Slot* CordonCustody::slotLocked(const std::string& node) const {
  return const_cast<CordonCustody*>(this)->slotLocked(node);
}

void CordonCustody::dropIfEmptyLocked(const std::string& node) {
  std::erase_if(slots, [&](const Slot& s) { return s.node == node && !s.held && !s.moving; });
}

std::vector<CordonCustody::Entry> CordonCustody::takeAllLocked() {
  std::vector<Entry> entries;
  for (auto& slot : slots) {
    if (!slot.held) continue;
    slot.taken = true;
    entries.push_back(*slot.held);
  }
  return entries;
}

void CordonCustody::allowHolds(size_t n) {
  std::lock_guard lock(mutex);
  holdLimit = std::max<size_t>(n, 1);
}

bool CordonCustody::hold(const std::string& node, const CordonTimings& t) {
  {
    std::lock_guard lock(mutex);
    if (slots.size() >= holdLimit || slotLocked(node) || !allowedLocked(margin)) return false;
    std::string mark = t.marker.empty() ? "" : fmt::format("{}@{}/{}{}", t.marker, holder.empty() ? "-" : holder, holdPrefix, ++holds);
    Entry e{node, std::move(mark), Rule::Placed};
    slots.push_back(Slot{.node = node, .held = e, .moving = e});
  }
  auto refuse = [&] {
    if (Slot* slot = slotLocked(node)) {
      if (!slot->taken) slot->held.reset();
      slot->moving.reset();
      dropIfEmptyLocked(node);
    }
    return false;
  };
  if (recorder && !recorder()) {
    std::lock_guard lock(mutex);
    return refuse();
  }
  std::lock_guard lock(mutex);
  const Slot* slot = slotLocked(node);
  if (!slot || slot->taken || !allowedLocked(margin)) return refuse();
  return true;
}

Result<void> CordonCustody::cordon(const Clientset& clientset, const CordonTimings& t, const std::string& which) {
  CordonTimings marked = t;
  std::string node;
  {
    std::lock_guard lock(mutex);
    const Slot* slot = slotLocked(which);
    if (!slot || !slot->moving) return fail("no cordon held");
    marked.marker = slot->moving->mark;
    node = slot->node;
    ++writesInFlight;
  }
  auto r = cordonNodeFound(clientset, node, marked);
  std::lock_guard lock(mutex);
  --writesInFlight;
  writesDone.notify_all();
  Slot* slot = slotLocked(node);
  if (!slot || !slot->moving) return r ? Result<void>{} : std::unexpected(r.error());
  if (!r) {
    if (!slot->taken) slot->held.reset();
    slot->moving.reset();
    dropIfEmptyLocked(node);
    return std::unexpected(r.error());
  }
  if (r->already) {
    slot->moving->rule = Rule::Found;
    slot->moving->mark = r->mark;
    if (slot->held && !slot->taken) *slot->held = *slot->moving;
  }
  return {};
}

bool CordonCustody::keeps(const std::string& node) const {
  std::lock_guard lock(mutex);
  const Slot* slot = slotLocked(node);
  return slot && slot->held && !slot->taken && allowedLocked(Clock::duration{0});
}

std::optional<CordonCustody::Lifted> CordonCustody::lift(const Clientset& clientset, const CordonTimings& t, Lift how,
                                                         const std::string& node) {
  Entry e;
  {
    std::lock_guard lock(mutex);
    Slot* slot = slotLocked(node);
    if (!slot || !slot->moving) return std::nullopt;
    e = *slot->moving;
    slot->moving.reset();
    if (how == Lift::Done && (!slot->held || slot->taken)) {
      dropIfEmptyLocked(e.node);
      return std::nullopt;
    }
    if (!slot->taken) slot->held.reset();
    dropIfEmptyLocked(e.node);
    ++writesInFlight;
  }
  auto r = uncordonIfOurs(clientset, e.node, t, [&](const std::string& found) { return mayLift(e, found); });
  {
    std::lock_guard lock(mutex);
    --writesInFlight;
  }
  writesDone.notify_all();
  lifted(e, r.has_value());
  logLift(r, e.node, how == Lift::Done);
  if (!r) return Lifted{.error = r.error().Message};
  return Lifted{.done = *r != Uncordon::NotOurs};
}

size_t CordonCustody::cordonsKept() const {
  std::lock_guard lock(mutex);
  size_t n = ledger.size();
  for (const auto& slot : slots) {
    if (slot.held || slot.moving) ++n;
  }
  return n;
}

void CordonCustody::lifted(const Entry& e, bool done) {
  std::lock_guard lock(mutex);
  // The ledger holds only nodes still left cordoned: a later lift that works, or finds the
  // cordon no longer ours, clears the node's entry.
  std::erase_if(ledger, [&](const Entry& l) { return l.node == e.node; });
  if (!done) ledger.push_back(e);
}

Result<void> CordonCustody::liftTaken(const Clientset& clientset, const Entry& e, Clock::time_point writesBy,
                                      Clock::time_point liftBy, Clock::duration liftWithin,
                                      const std::string& unanswered) {
  bool answered;
  {
    // A cordon write of the move still in flight must land before the fresh read, or it could
    // cordon the node again behind the uncordon.
    std::unique_lock lock(mutex);
    answered = writesDone.wait_until(lock, writesBy, [&] { return writesInFlight == 0; });
  }
  if (!answered) logLine(unanswered);
  liftBy = std::min(liftBy, Clock::now() + liftWithin);
  auto r = uncordonIfOursBefore(clientset, e.node, liftBy, [&](const std::string& found) { return mayLift(e, found); });
  lifted(e, r.has_value());
  {
    std::lock_guard lock(mutex);
    if (Slot* slot = slotLocked(e.node)) {
      slot->held.reset();
      slot->taken = false;
      dropIfEmptyLocked(e.node);
    }
  }
  logLift(r, e.node, true);
  if (!r) return std::unexpected(r.error());
  return {};
}

void CordonCustody::startLeading(Clock::time_point until, const std::string& noted) {
  {
    std::lock_guard lock(mutex);
    allowedUntil = until;
    leftoversDue = true;
    if (!noted.empty()) leftover = noted;
  }
  taints_.reopen();
}

void CordonCustody::allowUntil(Clock::time_point until) {
  std::lock_guard lock(mutex);
  allowedUntil = until;
}

void CordonCustody::revoke(const Clientset& clientset, const std::string& lost, Clock::time_point liftBy) {
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mutex);
    allowedUntil = Clock::time_point{};
    entries = takeAllLocked();
  }
  if (entries.empty()) {
    logf("{}", lost);
  } else {
    logf("{}, uncordoning {}", lost, nodesPhrase(entries));
    for (const auto& e : entries) {
      (void)liftTaken(clientset, e, liftBy, liftBy, hours(1), "A write to node " + e.node + " is still unanswered");
    }
  }
  taints_.closeAndLift(clientset, liftBy, liftBy);
}

std::optional<std::string> CordonCustody::noted() const {
  std::lock_guard lock(mutex);
  for (const auto& slot : slots) {
    if (slot.held) return slot.node;
  }
  if (!leftover.empty()) return leftover;
  return std::nullopt;
}

std::optional<std::string> CordonCustody::stop(const Clientset& clientset, const std::string& cause) {
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mutex);
    stopped = true;
    entries = takeAllLocked();
  }
  if (entries.empty()) {
    logf("{}, exiting", cause);
    taints_.closeAndLift(clientset, Clock::now() + seconds(5), Clock::now() + seconds(10));
    return std::nullopt;
  }
  logf("{}, uncordoning {} before exit", cause, nodesPhrase(entries));
  // One wait for the writes in flight serves every lift.
  const auto writesBy = Clock::now() + seconds(5);
  std::optional<std::string> left;
  for (const auto& e : entries) {
    auto r = liftTaken(clientset, e, writesBy, Clock::time_point::max(), seconds(5),
                       "A write to node " + e.node + " is still unanswered after 5 s");
    if (!r && !left) left = e.node;
  }
  taints_.closeAndLift(clientset, Clock::now() + seconds(5), Clock::now() + seconds(10));
  return left;
}

void CordonCustody::liftLeftovers(const Clientset& clientset, const CordonTimings& t) {
  std::string noted;
  bool due;
  {
    std::lock_guard lock(mutex);
    due = std::exchange(leftoversDue, false);
    noted = leftover;
  }
  if (!noted.empty()) {
    logf("Uncordoning node {} left cordoned by an earlier leader", noted);
    Entry e{noted, t.marker, Rule::Leftover};
    auto r = uncordonIfOurs(clientset, noted, t, [&](const std::string& found) { return mayLift(e, found); });
    lifted(e, r.has_value());
    logLift(r, noted, true);
    std::lock_guard lock(mutex);
    leftover.clear();
  }
  if (due) liftMarkedNodes(clientset, t);
  retryLedger(clientset, t);
  taints_.retryLedger(clientset, t);
}

void CordonCustody::liftMarkedNodes(const Clientset& clientset, const CordonTimings& t) {
  if (t.marker.empty()) return;
  auto nodes = listNodes(clientset);
  if (!nodes) {
    logJoin("Unable to look for cordons left by an earlier run:", nodes.error());
    return;
  }
  taints_.liftLeftovers(clientset, t, *nodes);
  for (const auto& n : *nodes) {
    if (!isInstallations(t.marker, n.CordonedBy)) continue;
    Entry e{n.Name, t.marker, Rule::Leftover};
    // Also takes a stale mark off a schedulable node, quietly.
    auto r = uncordonIfOurs(clientset, n.Name, t, [&](const std::string& found) { return mayLift(e, found); });
    if (!n.Unschedulable || (r && *r == Uncordon::NotOurs)) continue;
    lifted(e, r.has_value());
    if (!r) {
      logf("Unable to uncordon node {}, left cordoned by an earlier run of this service: {}", n.Name, r.error().Message);
    } else {
      logf("Uncordoned node {}, left cordoned by an earlier run of this service", n.Name);
    }
  }
}

void CordonCustody::retryLedger(const Clientset& clientset, const CordonTimings& t) {
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mutex);
    entries = ledger;
  }
  for (const auto& e : entries) {
    auto r = uncordonIfOurs(clientset, e.node, t, [&](const std::string& found) { return mayLift(e, found); });
    if (!r && r.error().HTTPStatus != 404) {
      logf("Still unable to uncordon node {}: {}", e.node, r.error().Message);
      continue;
    }
    // Lifted, gone, or cordoned again since by somebody else (no mark of ours): not ours any more.
    lifted(e, true);
    // Without marks nothing tells whose a schedulable node's last cordon was: say it is lifted.
    bool ours = r && (*r == Uncordon::Lifted || (*r == Uncordon::WasSchedulable && e.mark.empty()));
    if (ours) logf("Uncordoned node {}, left cordoned by an earlier move", e.node);
  }
}

std::vector<std::string> CordonCustody::leftCordoned() const {
  std::lock_guard lock(mutex);
  std::vector<std::string> nodes;
  for (const auto& e : ledger) nodes.push_back(e.node);
  return nodes;
}

std::vector<std::string> CordonCustody::cordonsHeld() const {
  std::vector<std::string> nodes;
  {
    std::lock_guard lock(mutex);
    for (const auto& slot : slots)
      if (slot.held) nodes.push_back(slot.node);
  }
  for (auto& n : leftCordoned())
    if (std::find(nodes.begin(), nodes.end(), n) == nodes.end()) nodes.push_back(std::move(n));
  return nodes;
}

}  // namespace evenkeel
