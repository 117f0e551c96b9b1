/*
 * Reads the settings for the soft taint and the placement guard, then lists those in force. Both
 * features are read and checked in full even when they are off, so a malformed companion value
 * warns regardless.
 */
#include "settings/placement.hpp"

#include <string_view>

#include "log.hpp"
#include "settings/settings.hpp"

namespace evenkeel {

namespace {

// Malformed text has already been warned about in getEnvInt64 and comes back as the default. That
// default must lie within low..high, or the same variable would warn twice. 150 for
// SOFT_TAINT_MAX_PERCENT parses, fails here and becomes 50.
int64_t getEnvInRange(const char* name, int64_t defaultVal, int64_t low, int64_t high) {
  int64_t v = getEnvInt64(name, defaultVal);
  if (v >= low && v <= high) return v;
  logf("Invalid {}: {}, using default {}", name, v, defaultVal);
  return defaultVal;
}

PlacementMode readMode() {
  const char* raw = envText("PLACEMENT");
  if (raw == nullptr) return PlacementMode::None;
  std::string_view text = raw;
  if (text == "none") return PlacementMode::None;
  if (text == "guard") return PlacementMode::Guard;
  if (text == "guard-strict") return PlacementMode::GuardStrict;
  logf("Invalid PLACEMENT: {}, using default none", text);
  return PlacementMode::None;
}

}  // namespace

PlacementSettings readPlacement() {
  PlacementSettings p;
  p.SoftTaint = getEnvBool("SOFT_TAINT", false);
  p.SoftTaintMaxPercent = getEnvInRange("SOFT_TAINT_MAX_PERCENT", 50, 0, 100);
  p.Mode = readMode();
  p.StrictTimeout = getEnvSecondsDuration("PLACEMENT_STRICT_TIMEOUT", 10);
  // getEnvSecondsDuration accepts negative counts, so the sign is checked here: -5 becomes 10
  // seconds, while 0 is kept.
  if (p.StrictTimeout.count() < 0) {
    logf("Invalid PLACEMENT_STRICT_TIMEOUT: {}, using default 10 seconds", formatDuration(p.StrictTimeout));
    p.StrictTimeout = std::chrono::seconds(10);
  }
  p.MaxNodes = getEnvInRange("PLACEMENT_MAX_NODES", 100, 1, 5000);
  return p;
}

void logPlacement(const PlacementSettings& p) {
  if (p.SoftTaint) {
    logLine("SOFT_TAINT                 = true");
    logf("SOFT_TAINT_MAX_PERCENT     = {}%", p.SoftTaintMaxPercent);
  }
  if (p.Mode != PlacementMode::None) {
    logf("PLACEMENT                  = {}", p.Mode == PlacementMode::Guard ? "guard" : "guard-strict");
    if (p.Mode == PlacementMode::GuardStrict) logf("PLACEMENT_STRICT_TIMEOUT   = {}", formatDuration(p.StrictTimeout));
    logf("PLACEMENT_MAX_NODES        = {}", p.MaxNodes);
  }
}

}  // namespace evenkeel
