/*
 * Holds the environment parsers that the other settings files share, and loadSettings, which
 * builds the whole record. loadSettings runs every reader first and only then the loggers. The
 * parsers treat unset and empty alike and answer a malformed value with a warning and the default,
 * so bad text does not stop the start-up.
 */
#include "settings/settings.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>

#include "log.hpp"

namespace evenkeel {

// Rejects overflow as well as stray characters, blanks included, so " 5" and "5s" both give
// nullopt.
std::optional<int64_t> parseInt64(std::string_view text) {
  // from_chars takes a leading '-' but not '+'; strip a '+' ourselves and still demand a digit.
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // The pointers differ only when a '+' was stripped, so "+-5" is refused while "-5" goes on. A
  // lone "+" and "++5" fail here too.
  if (digits.empty() || digits.front() == '+' || (digits.front() == '-' && digits.data() != text.data())) {
    return std::nullopt;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
  // from_chars stops quietly at the first character it can't use, so "12x" yields 12 without an
  // error; only the end pointer shows the rest.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The pointer belongs to the environment: the caller must not free it, and a later change of the
// environment may invalidate it.
const char* envText(const char* name) {
  const char* raw = std::getenv(name);
  return (raw == nullptr || *raw == '\0') ? nullptr : raw;
}

namespace {

// Prints its seven lines whatever their values, unlike the loggers that run after it.
void logSettingsBlock(const Settings& s) {
  logLine("──────────── CONFIG ────────────");
  logf("CPU_OVERLOAD_THRESHOLD     = {}%", s.CPUOverloadThreshold);
  logf("MEMORY_OVERLOAD_THRESHOLD  = {}%", s.MemoryOverloadThreshold);
  logf("CPU_UNDERLOAD_THRESHOLD    = {}%", s.CPUUnderloadThreshold);
  logf("MEMORY_UNDERLOAD_THRESHOLD = {}%", s.MemoryUnderloadThreshold);
  logf("POD_EVICTION_INTERVAL      = {}", formatDuration(s.PodEvictionInterval));
  logf("POD_ANIMATION_DURATION     = {}", formatDuration(s.PodAnimationDuration));
  logf("POD_RESPAWN_TIMEOUT        = {}", formatDuration(s.PodRespawnTimeout));
  logLine("───────────────────────────────");
}

}  // namespace

int64_t getEnvInt64(const char* name, int64_t defaultVal) {
  const char* raw = envText(name);
  if (raw == nullptr) return defaultVal;
  if (auto v = parseInt64(raw)) return *v;
  logf("Invalid {}: {}, using default {}", name, raw, defaultVal);
  return defaultVal;
}

Duration getEnvSecondsDuration(const char* name, int64_t defaultSec) {
  // Comes to 9223372036. One second more would overflow the signed 64-bit nanosecond count when
  // the seconds are converted on return.
  constexpr int64_t maxSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000;
  const char* raw = envText(name);
  if (raw != nullptr) {
    auto v = parseInt64(raw);
    if (v && *v <= maxSeconds && *v >= -maxSeconds) return std::chrono::seconds(*v);
    logf("Invalid {}: {}, using default {} seconds", name, raw, defaultSec);
  }
  return std::chrono::seconds(defaultSec);
}

// Only the listed spellings match, so "yes" and "tRUE" warn and give the default.
bool getEnvBool(const char* name, bool defaultVal) {
  const char* raw = envText(name);
  if (raw == nullptr) return defaultVal;
  std::string_view v = raw;
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"})
    if (v == t) return true;
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"})
    if (v == f) return false;
  logf("Invalid {}: {}, using default {}", name, raw, defaultVal);
  return defaultVal;
}

Settings loadSettings() {
  Settings s;
  s.CPUOverloadThreshold = getEnvInt64("CPU_OVERLOAD_THRESHOLD", 80);
  s.MemoryOverloadThreshold = getEnvInt64("MEMORY_OVERLOAD_THRESHOLD", 80);
  s.CPUUnderloadThreshold = getEnvInt64("CPU_UNDERLOAD_THRESHOLD", 50);
  s.MemoryUnderloadThreshold = getEnvInt64("MEMORY_UNDERLOAD_THRESHOLD", 50);
  s.PodEvictionInterval = getEnvSecondsDuration("POD_EVICTION_INTERVAL", 30);
  s.PodAnimationDuration = getEnvSecondsDuration("POD_ANIMATION_DURATION", 2);
  s.PodRespawnTimeout = getEnvSecondsDuration("POD_RESPAWN_TIMEOUT", 60);
  s.Guards = readGuardRails();
  s.PodChoice = readPodChoice();
  s.Smoothing = readSmoothing();
  s.Scope = readScope();
  s.Placement = readPlacement();
  s.Moves = readMoveLimits();
  s.NodeView = readNodeView();
  s.LeaderElection = getEnvBool("LEADER_ELECTION", false);  // its warning too comes before the block
  // All readers have run by now, so their warnings stand above the block and can't split it or the
  // optional lines after it.
  logSettingsBlock(s);
  logGuardRails(s.Guards);
  logPodChoice(s.PodChoice);
  logSmoothing(s.Smoothing);
  logScope(s.Scope);
  logPlacement(s.Placement);
  logMoveLimits(s.Moves);
  logNodeView(s.NodeView);
  return s;
}

}  // namespace evenkeel
