// The plan of the whole way to an even cluster: from one pass's snapshot of the nodes, the pods
// and what each pod uses, the passes the service would run with its own rules and settings, each
// move's replacement placed where the default scheduler would put it, until no node is
// overloaded, nothing more can move, or 100 moves. A prediction: the cluster's own load moves
// on meanwhile. Pure: no clock, no log, no API; safe from any thread on its own input.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "balance/pass_settings.hpp"
#include "balance/snapshot.hpp"

namespace evenkeel::plan {

inline constexpr size_t moveLimit = 100;
inline constexpr uint32_t unbound = UINT32_MAX;

struct PlanNode {
  std::string Name;
  CpuAndMemory Usage;     // millicores, MiB
  CpuAndMemory Capacity;  // millicores, MiB
  int64_t AllocatableCPUMilli = 0;  // 0: unknown, the capacity stands in
  int64_t AllocatableMemoryBytes = 0;
  bool HasMetrics = false;
  bool HasCapacity = false;  // in the node list: the scheduler knows it
  bool Cordoned = false;
  bool NotBalanced = false;  // outside NODE_SELECTOR: never a source or a target (the scheduler may still use it)
};

// A pod's names live in PlanInput::PodNames, so that 150,000 pods cost no allocation each.
struct PlanPod {
  uint32_t NameAt = 0;  // where its namespace starts in PodNames; its name follows
  uint16_t NamespaceSize = 0, NameSize = 0;
  uint32_t Node = unbound;  // index into PlanInput::Nodes
  bool Running = false;     // status.phase is exactly "Running"
  bool Ended = false;       // Succeeded or Failed: it holds no requests
  bool DaemonSet = false, HostPath = false, Terminating = false;
  uint64_t OwnerHash = 0;   // of the first owner reference's uid; 0: no owner
  std::optional<std::chrono::system_clock::time_point> Created;
  int64_t RequestCPUMilli = 0, RequestMemoryBytes = 0;
  std::optional<int64_t> CPUMilli;  // measured; nothing: the CPU request stands in
  int64_t MemoryBytes = 0;          // measured
};

struct PlanInput {
  std::vector<PlanNode> Nodes;  // by name
  std::vector<PlanPod> Pods;
  std::string PodNames;         // every pod's namespace and name, back to back
  PassSettings Settings;
  std::chrono::nanoseconds Pause{std::chrono::seconds(30)};  // POD_EVICTION_INTERVAL
  uint64_t FromPass = 0;  // the pass whose snapshot this is
  std::chrono::system_clock::time_point Now;  // of the snapshot, for the pods' ages

  // Adds `pod` under these names (at most 65,535 bytes each, as Kubernetes's are far shorter).
  void addPod(std::string_view ns, std::string_view name, PlanPod pod);
  std::string_view namespaceOf(const PlanPod& p) const { return std::string_view(PodNames).substr(p.NameAt, p.NamespaceSize); }
  std::string_view nameOf(const PlanPod& p) const {
    return std::string_view(PodNames).substr(p.NameAt + p.NamespaceSize, p.NameSize);
  }
};

struct PlannedMove {
  int Pass = 0;  // 1: the first pass after the snapshot's
  std::string Namespace, Pod, From;
  std::string Target;  // the node the pass names
  std::string To;      // where the replacement lands; empty: it fits nowhere and stays pending
  int64_t CPUMilli = 0;
  int64_t FromPercentAfter = 0, ToPercentAfter = 0;
  double SpreadAfter = 0;
};

enum class StayReason { NoEligiblePod, NoRoom, MoveLimit };
struct StillOverloaded {
  std::string Node;
  int64_t CPUPercent = 0;
  StayReason Reason = StayReason::NoRoom;
};

enum class PlanEnd { Even, NoUnderloaded, NoMove, MoveLimit };

struct Plan {
  uint64_t FromPass = 0;
  std::vector<PlannedMove> Moves;
  int Passes = 0;  // passes that move, and those that wait for a guard rail in between
  std::chrono::nanoseconds MinimumTime{0};  // Passes pauses: each move's own wait comes on top
  double SpreadBefore = 0, SpreadAfter = 0;
  std::vector<StillOverloaded> Stay;  // by name
  PlanEnd End = PlanEnd::Even;
};

Plan simulate(PlanInput input);

// The population standard deviation of the nodes' CPU percent (those with metrics and a CPU
// capacity), as the balancing benchmark measures spread.
double cpuSpread(const std::vector<PlanNode>& nodes);

}  // namespace evenkeel::plan
