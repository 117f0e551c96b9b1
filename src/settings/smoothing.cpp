/*
 * Parses how usage is smoothed and how many passes a change of state takes, and writes the same
 * settings back as text for the log. The parsers return nullopt for anything they refuse and leave
 * the warning and the default to the readers that called them.
 */
#include "settings/smoothing.hpp"

#include <charconv>
#include <string>

#include <fmt/format.h>

#include "log.hpp"
#include "settings/settings.hpp"

namespace evenkeel {

namespace {

// The range is checked on the 64-bit value, before the cast, so narrowing to int can't change it.
std::optional<int> parseCount(std::string_view text, int most) {
  auto v = parseInt64(text);
  if (!v || *v < 1 || *v > most) return std::nullopt;
  return static_cast<int>(*v);
}

// The character test also keeps out signs. "0.5.1" passes it, but parsing stops at the second dot
// and the end check refuses it. Both bounds are excluded: "0.3" is taken, "0" and "1" are not.
std::optional<double> parseBeta(std::string_view text) {
  // Plain decimals only: from_chars would also take "nan", "inf" and exponents.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  if (ec != std::errc{} || end != text.data() + text.size() || !(v > 0 && v < 1)) return std::nullopt;
  return v;
}

int readPasses(const char* name) {
  const char* raw = envText(name);
  if (raw == nullptr) return 1;
  if (auto v = parseCount(raw, maxHysteresisPasses)) return *v;
  logf("Invalid {}: {}, using default 1", name, raw);
  return 1;
}

}  // namespace

// Splits at the first colon: "max:3" gives the kind "max" and the argument "3". In "max:3:4" the
// argument is "3:4", which parseCount refuses, as it does the empty one of "max:".
std::optional<Smoothing> parseUsageSmoothing(std::string_view text) {
  Smoothing s;
  // Tested before the search for a colon, which "none" lacks and would be refused for.
  if (text == "none") return s;
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view kind = text.substr(0, colon), arg = text.substr(colon + 1);
  if (kind == "ewma") {
    auto beta = parseBeta(arg);
    if (!beta) return std::nullopt;
    s.Kind = SmoothingKind::Ewma;
    s.Beta = *beta;
    return s;
  }
  if (kind != "max" && kind != "mean") return std::nullopt;
  auto k = parseCount(arg, maxSmoothingWindow);
  if (!k) return std::nullopt;
  // Relies on the check above: a kind other than "max" can only be "mean" here.
  s.Kind = kind == "max" ? SmoothingKind::Max : SmoothingKind::Mean;
  s.Window = *k;
  return s;
}

// Gives the form that parseUsageSmoothing reads, so a logged value such as "ewma:0.3" can be set
// again as it stands.
std::string smoothingText(const Smoothing& s) {
  switch (s.Kind) {
    case SmoothingKind::Ewma: return fmt::format("ewma:{}", s.Beta);
    case SmoothingKind::Max: return fmt::format("max:{}", s.Window);
    case SmoothingKind::Mean: return fmt::format("mean:{}", s.Window);
    case SmoothingKind::None: break;
  }
  return "none";
}

Smoothing readSmoothing() {
  Smoothing s;
  if (const char* raw = envText("USAGE_SMOOTHING")) {
    // This replaces the whole record, pass counts included, so those must be read afterwards or
    // they would fall back to their defaults.
    if (auto parsed = parseUsageSmoothing(raw)) s = *parsed;
    else logf("Invalid USAGE_SMOOTHING: {}, using default none", raw);
  }
  s.OverloadPasses = readPasses("OVERLOAD_PASSES");
  s.NormalPasses = readPasses("NORMAL_PASSES");
  return s;
}

void logSmoothing(const Smoothing& s) {
  if (s.Kind != SmoothingKind::None) logf("USAGE_SMOOTHING            = {}", smoothingText(s));
  if (s.OverloadPasses != 1) logf("OVERLOAD_PASSES            = {}", s.OverloadPasses);
  if (s.NormalPasses != 1) logf("NORMAL_PASSES              = {}", s.NormalPasses);
}

}  // namespace evenkeel
