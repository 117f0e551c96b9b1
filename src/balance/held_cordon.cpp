#include "balance/held_cordon.hpp"

namespace evenkeel {

bool HeldCordon::hold(const std::string& node) {
  std::lock_guard lock(mutex);
  if (stopped) return false;
  held = node;
  return true;
}

void HeldCordon::release() {
  std::lock_guard lock(mutex);
  held.reset();
}

std::optional<std::string> HeldCordon::stop() {
  std::lock_guard lock(mutex);
  stopped = true;
  return held;
}

}  // namespace evenkeel
