#include "balance/held_cordon.hpp"

#include <algorithm>

namespace evenkeel {

HeldCordon::HeldCordon(Clock::duration margin, Recorder recorder)
    : allowedUntil(Clock::time_point{}), margin(margin), recorder(std::move(recorder)) {}

bool HeldCordon::allowedLocked(Clock::duration needed) const {
  return !stopped && (!allowedUntil || Clock::now() + needed <= *allowedUntil);
}

bool HeldCordon::hold(const std::string& node) {
  {
    std::lock_guard lock(mutex);
    if (held || !allowedLocked(margin)) return false;
    held = node;
    taken = false;
  }
  if (recorder && !recorder()) {
    std::lock_guard lock(mutex);
    if (!taken) held.reset();
    return false;
  }
  std::lock_guard lock(mutex);
  if (taken) return false;
  if (!allowedLocked(margin)) {
    held.reset();
    return false;
  }
  return true;
}

bool HeldCordon::stillHeld() const {
  std::lock_guard lock(mutex);
  return held && !taken;
}

bool HeldCordon::mayWrite() const {
  std::lock_guard lock(mutex);
  return allowedLocked(Clock::duration{0});
}

void HeldCordon::release() {
  std::lock_guard lock(mutex);
  if (!taken) held.reset();
}

std::optional<std::string> HeldCordon::current() const {
  std::lock_guard lock(mutex);
  return held;
}

std::optional<std::string> HeldCordon::stop() {
  std::lock_guard lock(mutex);
  stopped = true;
  if (held) taken = true;
  return held;
}

void HeldCordon::lifted() {
  std::lock_guard lock(mutex);
  held.reset();
  taken = false;
}

void HeldCordon::allowUntil(Clock::time_point t) {
  std::lock_guard lock(mutex);
  allowedUntil = t;
}

std::optional<std::string> HeldCordon::revoke() {
  std::lock_guard lock(mutex);
  allowedUntil = Clock::time_point{};
  if (held) taken = true;
  return held;
}

void HeldCordon::adopt(const std::string& node) {
  std::lock_guard lock(mutex);
  if (!held) held = node;
}

void HeldCordon::writeBegins() {
  std::lock_guard lock(mutex);
  ++writesInFlight;
}

void HeldCordon::writeEnds() {
  {
    std::lock_guard lock(mutex);
    --writesInFlight;
  }
  writesDone.notify_all();
}

bool HeldCordon::waitForWrites(Clock::time_point deadline) {
  std::unique_lock lock(mutex);
  return writesDone.wait_until(lock, deadline, [&] { return writesInFlight == 0; });
}

void HeldCordon::leftCordoned(const std::string& node) {
  std::lock_guard lock(mutex);
  if (std::find(ledger.begin(), ledger.end(), node) == ledger.end()) ledger.push_back(node);
}

void HeldCordon::liftedAtLast(const std::string& node) {
  std::lock_guard lock(mutex);
  std::erase(ledger, node);
}

std::vector<std::string> HeldCordon::leftCordonedNodes() const {
  std::lock_guard lock(mutex);
  return ledger;
}

}  // namespace evenkeel
