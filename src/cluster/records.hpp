// The records the cluster client returns: plain values with only the fields the service reads,
// filled by the list decoders and the calls of cluster/api.hpp. No behaviour; copy freely.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "placement/taints.hpp"

namespace evenkeel {

// An object's metadata.labels as listed: key and value, in the object's order.
using ObjectLabels = std::vector<std::pair<std::string, std::string>>;

// A node's CPU (millicores, rounded up) and memory (bytes, rounded up); a missing key reads 0.
struct NodeAmounts {
  std::string Name;
  int64_t CPUMilli = 0;
  int64_t MemoryBytes = 0;
  bool Unschedulable = false;  // spec.unschedulable of a listed node (cordoned)
  std::string CordonedBy;      // of a listed node: the value of its cordon mark, if any
  int64_t AllocatableCPUMilli = 0;  // node lists only: status.allocatable
  int64_t AllocatableMemoryBytes = 0;
  // --- Taints (node lists only) ---
  std::vector<placement::Taint> Taints;  // spec.taints, in the node's order
  std::string TaintedBy;                 // the value of its taint mark (taintMarkKey), if any
};

// The annotation a cordon placed by the service carries, naming the service that placed it, so
// that a restarted service lifts its own leftover cordons and never another's.
inline constexpr const char* cordonMarkKey = "evenkeel.io/cordoned-by";

// The taint the service puts on nodes it keeps new pods off (overloaded, or guarded during a
// move), and the annotation naming the installation that placed it, as cordonMarkKey does.
inline constexpr const char* overloadTaintKey = "evenkeel.io/overloaded";
inline constexpr const char* overloadTaintValue = "true";
inline constexpr const char* taintMarkKey = "evenkeel.io/tainted-by";

struct OwnerReference {
  std::string Kind;
  std::string UID;
};

struct Pod {
  std::string Namespace;
  std::string Name;
  std::string UID;
  std::string NodeName;
  std::string Phase;
  std::vector<OwnerReference> Owners;
  bool HostPath = false;  // some volume has a hostPath source
  std::optional<std::chrono::system_clock::time_point> Created;  // metadata.creationTimestamp
  bool Terminating = false;  // metadata.deletionTimestamp is set: the pod is on its way out
  // What the scheduler reserves for it: the containers' requests summed, or an init
  // container's when larger. Filled only when the query asks for requests.
  int64_t RequestCPUMilli = 0;
  int64_t RequestMemoryBytes = 0;
  // Scope: what the rules of which pods may move read. The volumes are always decoded; labels,
  // priority and the move annotation only when the query asks for scope. A pod made from a
  // template carries the template's annotations, so its own annotation speaks for its owner's too.
  bool EmptyDir = false;               // some volume has an emptyDir source
  bool PersistentClaim = false;        // some volume has a persistentVolumeClaim source
  bool MoveNever = false;              // annotation evenkeel.io/move is "never"
  std::optional<int64_t> Priority;     // spec.priority
  ObjectLabels Labels;  // metadata.labels
  // --- Tolerations ---
  std::vector<placement::Toleration> Tolerations;  // spec.tolerations
};

// The annotation by which a pod (or the template it was made from) keeps itself in place.
inline constexpr const char* moveAnnotationKey = "evenkeel.io/move";

}  // namespace evenkeel
