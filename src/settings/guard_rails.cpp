#include "settings/guard_rails.hpp"

#include <limits>
#include <string_view>

#include "log.hpp"
#include "settings/settings.hpp"

namespace evenkeel {

namespace {

// One of two spellings; the first stands for false, the second for true.
bool getEnvChoice(const char* name, std::string_view no, std::string_view yes, bool defaultVal) {
  const char* raw = envText(name);
  if (raw == nullptr) return defaultVal;
  if (raw == no) return false;
  if (raw == yes) return true;
  logf("Invalid {}: {}, using default {}", name, raw, defaultVal ? yes : no);
  return defaultVal;
}

}  // namespace

GuardRails readGuardRails() {
  GuardRails g;
  g.DryRun = getEnvBool("DRY_RUN", false);
  g.Method = getEnvChoice("MOVE_METHOD", "delete", "evict", false) ? MoveMethod::Evict : MoveMethod::Delete;
  g.Grace = getEnvChoice("GRACE_PERIOD", "zero", "pod", false) ? GracePeriod::Pod : GracePeriod::Zero;
  g.SkipUnownedPods = getEnvBool("SKIP_UNOWNED_PODS", false);
  g.MinPodAge = getEnvSecondsDuration("MIN_POD_AGE", 0);
  g.MoveCooldown = getEnvSecondsDuration("MOVE_COOLDOWN", 0);
  g.TargetFit = getEnvBool("TARGET_FIT", false);
  if (const char* raw = envText("OWNER_COOLDOWN")) {
    // Its default is another setting's value, so a malformed one leaves it unset.
    constexpr int64_t maxSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000;
    auto v = parseInt64(raw);
    if (v && *v <= maxSeconds && *v >= -maxSeconds) g.OwnerCooldown = std::chrono::seconds(*v);
    else logf("Invalid OWNER_COOLDOWN: {}, using default MOVE_COOLDOWN", raw);
  }
  return g;
}

void logGuardRails(const GuardRails& g) {
  const GuardRails d;
  if (g.DryRun != d.DryRun) logLine("DRY_RUN                    = true");
  if (g.Method != d.Method) logLine("MOVE_METHOD                = evict");
  if (g.Grace != d.Grace) logLine("GRACE_PERIOD               = pod");
  if (g.SkipUnownedPods != d.SkipUnownedPods) logLine("SKIP_UNOWNED_PODS          = true");
  if (g.MinPodAge != d.MinPodAge) logf("MIN_POD_AGE                = {}", formatDuration(g.MinPodAge));
  if (g.MoveCooldown != d.MoveCooldown) logf("MOVE_COOLDOWN              = {}", formatDuration(g.MoveCooldown));
  if (g.TargetFit != d.TargetFit) logLine("TARGET_FIT                 = true");
  if (g.OwnerCooldown) logf("OWNER_COOLDOWN             = {}", formatDuration(*g.OwnerCooldown));
}

}  // namespace evenkeel
