// What one balancing pass saw and decided, and what its move really did. Plain records, filled
// by the pass on the balancing thread and handed over whole when it ends (see page/report_hub.hpp);
// nothing here is shared while it is being filled. Their JSON forms are the page's
// (page/report_json.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "balance/node_table.hpp"
#include "cluster/pods_view.hpp"
#include "events/pod_move_event.hpp"

namespace evenkeel {

// Why a pass ended as it did; the names in outcomeName are stable (counters and the page use them).
enum class PassOutcome { NoMetrics, APIError, NoOverloaded, NoUnderloaded, NoMovablePod, Moved, DryRun };
std::string_view outcomeName(PassOutcome o);

// Pods passed over during the walk, by the rule that passed them over, in the walk's order of checks.
struct SkipCounts {
  int64_t SystemNamespace = 0;  // in kube-system
  int64_t DaemonSet = 0;
  int64_t NotRunning = 0;
  int64_t HostPath = 0;
  int64_t NoTarget = 0;       // no underloaded node could be scored
  int64_t MoveFailed = 0;     // the cordon or the delete failed
  int64_t NodesUnlisted = 0;  // overloaded nodes whose pods could not be listed
  // The guard rails' rules (zero while they are off).
  int64_t NoOwner = 0;           // SKIP_UNOWNED_PODS
  int64_t TooYoung = 0;          // MIN_POD_AGE
  int64_t OwnerCooldown = 0;     // MOVE_COOLDOWN: a pod of the same owner moved lately
  int64_t Terminating = 0;       // GRACE_PERIOD=pod: already on its way out
  int64_t NodeCooldown = 0;      // MOVE_COOLDOWN: nodes that were neither source nor target for it
  int64_t NoFit = 0;             // TARGET_FIT: no target with room; POD_CHOICE=effective: too big or unmeasured
  int64_t DisruptionBudget = 0;  // MOVE_METHOD=evict: the eviction was refused
  // Scope (balance/scope_rules.hpp): each count exists only while its rule is set (the move
  // annotation's also once it has kept a pod in place), so that a report without them is as before.
  struct Scoped {
    std::optional<int64_t> MoveAnnotation;     // evenkeel.io/move: "never"
    std::optional<int64_t> Namespace;          // NAMESPACES: not one of them
    std::optional<int64_t> ExcludedNamespace;  // EXCLUDE_NAMESPACES
    std::optional<int64_t> PodSelector;        // POD_SELECTOR: not matching
    std::optional<int64_t> Priority;           // PRIORITY_THRESHOLD: at or above it
    std::optional<int64_t> LocalStorage;       // SKIP_LOCAL_STORAGE: an emptyDir volume
    std::optional<int64_t> PersistentClaim;    // SKIP_PVC: a persistentVolumeClaim volume
    std::optional<int64_t> NodeSelector;       // NODE_SELECTOR: listed nodes outside it, not balanced
  } Scope;
};

// Each count with its key in the report's JSON, in the order above.
std::vector<std::pair<std::string_view, int64_t>> skipCountsByRule(const SkipCounts& s);
// The scope counts that exist, with their keys, in the order above.
std::vector<std::pair<std::string_view, int64_t>> scopeSkipsByRule(const SkipCounts::Scoped& s);

enum class WaitOutcome { Replaced, TimedOut };

// What a move did, judged at the first pass that saw its replacement bound (see move_effect.hpp).
enum class MoveEffect { Helped, NoEffect, MadeWorse, Unknown };
std::string_view effectName(MoveEffect e);  // "helped", "noEffect", "madeWorse", "unknown"

// A node's CPU percent when the move was made and at the pass that judged it.
struct CpuBeforeAfter {
  std::string Node;
  std::optional<int64_t> Before, After;
};

// --- Placement guard (PLACEMENT) ---
// The nodes a move kept its replacement off, and where the replacement was bound meanwhile.
struct GuardRecord {
  std::string Effect;              // of the taint: PreferNoSchedule or NoSchedule
  std::vector<std::string> Nodes;  // guarded, the hottest first
  int64_t NotGuarded = 0;          // beyond PLACEMENT_MAX_NODES
  int64_t Failed = 0;              // of Nodes, those whose taint could not be placed
  std::string BoundNode;           // where the replacement was bound while guarded; empty: not seen
  bool StrictTimedOut = false;     // guard-strict: lifted at PLACEMENT_STRICT_TIMEOUT, not bound by then
  std::chrono::nanoseconds HeldFor{0};
};

// The truth of one move, beside the PodMoveEvent that names only the chosen target.
struct MoveRecord {
  PodMoveEvent Event;
  // The pod the wait ended on: any running pod of the owner off the source, maybe one that ran
  // before the delete. Empty when the wait timed out.
  std::string WaitPod;
  std::string WaitNode;
  WaitOutcome Outcome = WaitOutcome::TimedOut;
  bool Uncordoned = false;
  std::string UncordonError;  // the error when the uncordon failed: the node stays cordoned
  ZonedTime CordonedAt;
  std::chrono::nanoseconds CordonedFor{0};  // from the cordon to the end of the uncordon
  // Filled at the next passes, by the report hub: the real replacement (a pod of the owner that
  // was not there before the delete, once bound), the figures and the verdict.
  std::string ReplacementPod;   // empty: "replacement not seen yet"
  std::string ReplacementNode;
  CpuBeforeAfter Source;
  std::optional<CpuBeforeAfter> Landing;  // with ReplacementPod
  std::optional<int64_t> SpreadBefore, SpreadAfter;
  std::optional<MoveEffect> Effect;  // none until judged
  // For finding the replacement; not shown.
  std::string OwnerUID;
  std::string UID;  // of the deleted pod
  std::chrono::steady_clock::time_point DeletedAt{};
  std::chrono::system_clock::time_point DeletedWall{};
  std::optional<GuardRecord> Guard;  // PLACEMENT: the move's placement guard
};

// A move under way, for "moving now" on the page. `UID` and `OwnerUID` are not shown: they let
// the hub note the owner's pods before the delete.
struct MoveStart {
  ZonedTime At;
  std::string Namespace;
  std::string Pod;
  std::string FromNode;
  std::string ToNode;
  std::string UID;
  std::string OwnerUID;
};

struct ReportThresholds {
  int64_t CPUOver = 0, CPUUnder = 0, MemoryOver = 0, MemoryUnder = 0;
};

struct PassReport {
  uint64_t Sequence = 0;  // set by the hub: 1 for the first pass
  ZonedTime Start;
  std::chrono::nanoseconds Duration{0};
  ReportThresholds Thresholds;
  std::vector<NodeLoad> Nodes;  // by name
  PassOutcome Outcome = PassOutcome::NoMetrics;
  std::string Error;  // the API error's text for NoMetrics and APIError
  SkipCounts Skipped;
  std::optional<MoveRecord> Move;
  // MAX_MOVES_PER_PASS > 1: every completed move of the pass (Move stays empty), and how many
  // were planned.
  std::vector<MoveRecord> Moves;
  size_t MovesPlanned = 0;
  std::optional<MoveStart> WouldMove;  // DRY_RUN: the move the pass chose and did not make
  // The rule that chose the pod of Move or WouldMove: "first" (the walk) or "effective" (POD_CHOICE).
  std::string_view PodChoice = "first";
  // With the load memory: the moves since start that sent an owner's pod back to a node an
  // earlier move of the owner, within the hour, took one off (by the target each pass named).
  std::optional<int64_t> MovesUndone;
};

// Who hears of a pass while it runs (the report hub, for the page's "moving now").
struct PassWatch {
  std::function<void(ZonedTime)> passBegan;
  std::function<void(const MoveStart&)> moveBegan;
  // PLACEMENT: the pods of an owner, from the shared pods view, to see a replacement bound as soon
  // as it is; none: the move lists the namespace's pods instead.
  std::function<std::optional<std::vector<OwnedPod>>(const std::string& ownerUID)> ownedPods;
  // With several moves a pass: how many it plans, and each move's end (namespace, pod).
  std::function<void(size_t)> movesPlanned;
  std::function<void(const std::string&, const std::string&)> moveEnded;
};

// Count of nodes of a class, and of cordoned nodes.
size_t countClass(const std::vector<NodeLoad>& nodes, NodeClass c);
size_t countCordoned(const std::vector<NodeLoad>& nodes);

}  // namespace evenkeel
