/*
 * Reads the limits on simultaneous moves, each checked against its own range, and lists them for
 * the start-up log. A value that fails its check falls back alone; the others keep what was read.
 */
#include "settings/moves.hpp"

#include <string_view>

#include "log.hpp"
#include "settings/settings.hpp"

namespace evenkeel {

namespace {

// Text that is no number and a number out of range share one warning, which quotes the raw text.
// For MAX_CORDONED_PERCENT both "abc" and "0" end as 10.
int64_t getEnvInRange(const char* name, int64_t defaultVal, int64_t low, int64_t high) {
  const char* raw = envText(name);
  if (raw == nullptr) return defaultVal;
  auto v = parseInt64(raw);
  if (v && *v >= low && *v <= high) return *v;
  logf("Invalid {}: {}, using default {}", name, raw, defaultVal);
  return defaultVal;
}

// The first spelling stands for false, the second for true.
bool getEnvSpelling(const char* name, std::string_view no, std::string_view yes) {
  const char* raw = envText(name);
  if (raw == nullptr || raw == no) return false;
  if (raw == yes) return true;
  logf("Invalid {}: {}, using default {}", name, raw, no);
  return false;
}

constexpr int64_t most = 100'000;

}  // namespace

MoveLimits readMoveLimits() {
  MoveLimits m;
  m.MaxMovesPerPass = getEnvInRange("MAX_MOVES_PER_PASS", 1, 1, most);
  m.MaxMovesPerOwner = getEnvInRange("MAX_MOVES_PER_OWNER", 1, 1, most);
  m.MaxMovesPerNamespace = getEnvInRange("MAX_MOVES_PER_NAMESPACE", 0, 0, most);
  m.MaxCordonedPercent = getEnvInRange("MAX_CORDONED_PERCENT", 10, 1, 100);
  m.MoveRate = getEnvInRange("MOVE_RATE", 10, 1, most);
  m.Wait = getEnvSpelling("MOVE_WAIT", "running", "bound") ? MoveWait::Bound : MoveWait::Running;
  return m;
}

void logMoveLimits(const MoveLimits& m) {
  const MoveLimits d;
  // With one move a pass the limits are left out even when they were set. MAX_MOVES_PER_PASS=3
  // lists them with their defaults too, except a namespace limit of 0.
  if (m.several()) {
    logf("MAX_MOVES_PER_PASS         = {}", m.MaxMovesPerPass);
    logf("MAX_MOVES_PER_OWNER        = {}", m.MaxMovesPerOwner);
    if (m.MaxMovesPerNamespace > 0) logf("MAX_MOVES_PER_NAMESPACE    = {}", m.MaxMovesPerNamespace);
    logf("MAX_CORDONED_PERCENT       = {}%", m.MaxCordonedPercent);
    logf("MOVE_RATE                  = {}/s", m.MoveRate);
  }
  // Stands outside the block above because the way of waiting matters for a single move as well.
  if (m.Wait != d.Wait) logLine("MOVE_WAIT                  = bound");
}

}  // namespace evenkeel
