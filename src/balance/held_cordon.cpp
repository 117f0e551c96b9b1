#include "balance/held_cordon.hpp"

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

}  // namespace evenkeel
