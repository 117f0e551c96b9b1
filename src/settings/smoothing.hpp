// Acting on load rather than on one noisy reading, all off by default: USAGE_SMOOTHING (none,
// ewma:BETA, max:K, mean:K), OVERLOAD_PASSES and NORMAL_PASSES (how many passes in a row a node
// must be classified so before it becomes, or stops being, overloaded or underloaded). Read once at
// start, before any second thread, with the other settings' warning for a malformed value (the
// option then stays off); read-only afterwards.
#pragma once

#include <string_view>
#include <optional>

namespace evenkeel {

enum class SmoothingKind { None, Ewma, Max, Mean };

inline constexpr int maxSmoothingWindow = 100;  // readings kept by max:K and mean:K
inline constexpr int maxHysteresisPasses = 100;

struct Smoothing {
  SmoothingKind Kind = SmoothingKind::None;
  double Beta = 0;  // ewma: the weight of the previous figure, 0 < Beta < 1
  int Window = 0;   // max and mean: the last Window readings, 1..maxSmoothingWindow
  int OverloadPasses = 1;  // consecutive classifications before a node enters a class
  int NormalPasses = 1;    // consecutive ones before it leaves it
  // Whether a pass needs the load memory for these at all.
  bool on() const { return Kind != SmoothingKind::None || OverloadPasses != 1 || NormalPasses != 1; }
};

// "none", "ewma:0.7", "max:5", "mean:3"; nothing when malformed.
std::optional<Smoothing> parseUsageSmoothing(std::string_view text);
// The form parseUsageSmoothing reads.
std::string smoothingText(const Smoothing& s);

// Reads the three variables, warning about malformed ones ("Invalid NAME: TEXT, using default D").
Smoothing readSmoothing();
// One line in the start-up block's form for each option that is not at its default.
void logSmoothing(const Smoothing& s);

}  // namespace evenkeel
