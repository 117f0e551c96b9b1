// The opt-in guard rails of a move, each one environment variable, all off by default. Read once
// at start with the same parsing and warnings as the other settings; read-only afterwards.
// With every variable unset, a pass behaves exactly as without them.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace evenkeel {

enum class MoveMethod { Delete, Evict };   // MOVE_METHOD: delete | evict
enum class GracePeriod { Zero, Pod };      // GRACE_PERIOD: zero | pod

struct GuardRails {
  bool DryRun = false;                     // DRY_RUN: choose, log, change nothing
  MoveMethod Method = MoveMethod::Delete;
  GracePeriod Grace = GracePeriod::Zero;   // Pod: the pod's own terminationGracePeriodSeconds
  bool SkipUnownedPods = false;            // SKIP_UNOWNED_PODS
  std::chrono::nanoseconds MinPodAge{0};     // MIN_POD_AGE, whole seconds
  std::chrono::nanoseconds MoveCooldown{0};  // MOVE_COOLDOWN, whole seconds
  bool TargetFit = false;                  // TARGET_FIT: requests fit, usage stays below overload
  std::optional<std::chrono::nanoseconds> OwnerCooldown;  // OWNER_COOLDOWN, whole seconds; none: MOVE_COOLDOWN
};

// How long the owner of a moved pod rests: OWNER_COOLDOWN when set, else MOVE_COOLDOWN.
inline std::chrono::nanoseconds ownerCooldown(const GuardRails& g) { return g.OwnerCooldown.value_or(g.MoveCooldown); }
// How long a pass remembers its moves for the two cooldowns.
inline std::chrono::nanoseconds moveMemory(const GuardRails& g) { return std::max(g.MoveCooldown, ownerCooldown(g)); }

// Reads the eight variables, warning about malformed ones.
GuardRails readGuardRails();
// One line for each option whose value in force differs from its default, in the block's form.
void logGuardRails(const GuardRails& g);

}  // namespace evenkeel
