#include "balance/held_cordon.hpp"

#include <mutex>

namespace evenkeel {

namespace {
std::mutex heldMutex;
std::optional<std::string> held;
bool stopping = false;
}  // namespace

bool holdCordon(const std::string& node) {
  std::lock_guard lock(heldMutex);
  if (stopping) return false;
  held = node;
  return true;
}

void releaseCordon() {
  std::lock_guard lock(heldMutex);
  held.reset();
}

std::optional<std::string> beginStopping() {
  std::lock_guard lock(heldMutex);
  stopping = true;
  return held;
}

}  // namespace evenkeel
