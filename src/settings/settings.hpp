// The seven process-wide settings, read once from the environment at start and read-only after.
// Thresholds are whole percent; durations are whole seconds held with nanosecond resolution.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace evenkeel {

using Duration = std::chrono::nanoseconds;

struct Settings {
  int64_t CPUOverloadThreshold = 80;
  int64_t MemoryOverloadThreshold = 80;
  int64_t CPUUnderloadThreshold = 50;
  int64_t MemoryUnderloadThreshold = 50;
  Duration PodEvictionInterval = std::chrono::seconds(30);
  Duration PodAnimationDuration = std::chrono::seconds(2);
  Duration PodRespawnTimeout = std::chrono::seconds(60);
};

// The settings in force. Written by loadSettings before any second thread exists.
extern Settings settings;

// Strict decimal signed 64-bit: optional '+' or '-', one or more digits, nothing else.
std::optional<int64_t> parseInt64(std::string_view text);

// The variable's value; the default when unset or empty, or (after a warning) when malformed.
int64_t getEnvInt64(const char* name, int64_t defaultVal);
// The same for a count of whole seconds; a count whose nanoseconds overflow is malformed.
Duration getEnvSecondsDuration(const char* name, int64_t defaultSec);

// Reads all seven settings in order into `settings`, then logs the start-up block.
void loadSettings();
void logSettingsBlock(const Settings& s);

}  // namespace evenkeel
