#include "placement/placement.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>

namespace evenkeel::placement {

namespace {

constexpr int64_t maxScore = 100;

int64_t add(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return a > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

bool hardTaintUntolerated(const NodeState& node, const PodToPlace& pod) {
  for (const auto& t : node.Taints) {
    if ((t.Effect == "NoSchedule" || t.Effect == "NoExecute") && !toleratedByAny(pod.Tolerations, t)) return true;
  }
  return false;
}

bool cpuShort(const NodeState& n, const PodToPlace& pod) {
  return pod.Requests.CPUMilli > 0 && add(pod.Requests.CPUMilli, n.Requested.CPUMilli) > n.Allocatable.CPUMilli;
}
bool memoryShort(const NodeState& n, const PodToPlace& pod) {
  return pod.Requests.MemoryBytes > 0 && add(pod.Requests.MemoryBytes, n.Requested.MemoryBytes) > n.Allocatable.MemoryBytes;
}
bool tooManyPods(const NodeState& n) { return n.Pods + 1 > n.AllocatablePods; }

// LeastAllocated: the share of each resource left free once the pod is added, averaged with
// equal weights; a resource requested beyond what the node has scores nothing.
int64_t leastAllocated(const NodeState& n, const PodToPlace& pod) {
  Resources podCounts = nonZero(pod.Requests);
  auto free = [](int64_t allocatable, int64_t requested) -> int64_t {
    if (allocatable <= 0 || requested > allocatable) return 0;
    // In long double, exact for any two 64-bit amounts: the product may pass 64 bits.
    return static_cast<int64_t>(static_cast<long double>(allocatable - requested) * maxScore / static_cast<long double>(allocatable));
  };
  Resources after = plus(n.NonZeroRequested, podCounts);
  int64_t cpu = free(n.Allocatable.CPUMilli, after.CPUMilli);
  int64_t memory = free(n.Allocatable.MemoryBytes, after.MemoryBytes);
  return (cpu + memory) / 2;
}

// BalancedAllocation: how close the requested shares of CPU and memory are once the pod is
// added (as written, not the defaults). For two resources the standard deviation of the two
// shares is half their difference. A pod that requests nothing is not scored by it.
int64_t balanced(const NodeState& n, const PodToPlace& pod) {
  if (pod.Requests.CPUMilli == 0 && pod.Requests.MemoryBytes == 0) return 0;
  auto share = [](int64_t requested, int64_t allocatable) {
    if (allocatable <= 0) return 1.0;
    return std::min(1.0, static_cast<double>(requested) / static_cast<double>(allocatable));
  };
  Resources after = plus(n.Requested, pod.Requests);
  double cpu = share(after.CPUMilli, n.Allocatable.CPUMilli);
  double memory = share(after.MemoryBytes, n.Allocatable.MemoryBytes);
  double deviation = std::abs(cpu - memory) / 2;
  return static_cast<int64_t>((1 - deviation) * static_cast<double>(maxScore));
}

}  // namespace

// ln(n) = e ln 2 + ln m with n = m 2^e, m in [1, 2): the series of 2 atanh((m-1)/(m+1)), whose
// ratio is at most 1/3, is exact to double precision in 20 terms.
double naturalLog(uint64_t n) {
  if (n == 0) return -HUGE_VAL;
  const int e = std::bit_width(n) - 1;
  const double m = static_cast<double>(n) / static_cast<double>(uint64_t{1} << e);
  const double z = (m - 1) / (m + 1), z2 = z * z;
  double term = z, sum = 0;
  for (int k = 1; k < 40; k += 2) {
    sum += term / k;
    term *= z2;
  }
  return e * 0.69314718055994530942 + 2 * sum;
}

namespace {

int64_t preferNoScheduleUntolerated(const NodeState& n, const PodToPlace& pod) {
  int64_t count = 0;
  for (const auto& t : n.Taints) {
    if (t.Effect == "PreferNoSchedule" && !toleratedByAny(pod.Tolerations, t)) ++count;
  }
  return count;
}

}  // namespace

Resources nonZero(Resources r) {
  return {r.CPUMilli == 0 ? defaultCPUMilli : r.CPUMilli, r.MemoryBytes == 0 ? defaultMemoryBytes : r.MemoryBytes};
}

Resources plus(Resources a, Resources b) { return {add(a.CPUMilli, b.CPUMilli), add(a.MemoryBytes, b.MemoryBytes)}; }

Filter filterNode(const NodeState& node, const PodToPlace& pod) {
  if (node.Unschedulable && !toleratedByAny(pod.Tolerations, unschedulableTaint)) return Filter::NodeUnschedulable;
  if (hardTaintUntolerated(node, pod)) return Filter::TaintToleration;
  if (tooManyPods(node) || cpuShort(node, pod) || memoryShort(node, pod)) return Filter::NodeResourcesFit;
  return Filter::Passed;
}

std::vector<Scores> scoreNodes(const std::vector<const NodeState*>& feasible, const PodToPlace& pod) {
  std::vector<Scores> out(feasible.size());
  std::vector<int64_t> taints(feasible.size()), spread(feasible.size());
  // The spreading constraint of the system default: hostname, maxSkew 3, ScheduleAnyway. Each
  // node's raw score is its count of the owner's pods weighed by ln(domains + 2), plus maxSkew - 1.
  const double weight = naturalLog(feasible.size() + 2);
  for (size_t i = 0; i < feasible.size(); ++i) {
    out[i].Fit = leastAllocated(*feasible[i], pod);
    out[i].Balanced = balanced(*feasible[i], pod);
    taints[i] = preferNoScheduleUntolerated(*feasible[i], pod);
    // Rounded half away from zero as llround does, for these positive values without libm.
    spread[i] = static_cast<int64_t>(static_cast<double>(feasible[i]->OwnerPods) * weight + (3 - 1) + 0.5);
  }
  // Untolerated PreferNoSchedule taints: the most any node has scores 0, none scores 100.
  int64_t mostTaints = feasible.empty() ? 0 : *std::max_element(taints.begin(), taints.end());
  for (size_t i = 0; i < feasible.size(); ++i) {
    out[i].Taint = mostTaints == 0 ? maxScore : maxScore - taints[i] * maxScore / mostTaints;
  }
  // Spreading: fewer of the owner's pods score higher, 100 * (max + min - raw) / max.
  if (pod.Owned && !feasible.empty()) {
    auto [lo, hi] = std::minmax_element(spread.begin(), spread.end());
    for (size_t i = 0; i < feasible.size(); ++i) {
      out[i].Spread = *hi == 0 ? maxScore : maxScore * (*hi + *lo - spread[i]) / *hi;
    }
  }
  return out;
}

Placement placePod(const std::vector<NodeState>& nodes, const PodToPlace& pod, std::mt19937_64& rng) {
  Placement p;
  std::vector<const NodeState*> feasible;
  std::vector<size_t> index;
  for (size_t i = 0; i < nodes.size(); ++i) {
    Filter f = filterNode(nodes[i], pod);
    ++p.FilteredBy[static_cast<size_t>(f)];
    if (f != Filter::Passed) continue;
    feasible.push_back(&nodes[i]);
    index.push_back(i);
  }
  if (feasible.empty()) return p;
  auto scores = scoreNodes(feasible, pod);
  int64_t best = -1;
  std::vector<size_t> tied;
  for (size_t i = 0; i < scores.size(); ++i) {
    int64_t total = scores[i].total();
    if (total > best) {
      best = total;
      tied.clear();
    }
    if (total == best) tied.push_back(index[i]);
  }
  p.Node = tied[std::uniform_int_distribution<size_t>(0, tied.size() - 1)(rng)];
  return p;
}

std::string unschedulableMessage(const std::vector<NodeState>& nodes, const PodToPlace& pod) {
  std::map<std::string, int> reasons;  // the scheduler lists them sorted
  for (const auto& n : nodes) {
    switch (filterNode(n, pod)) {
      case Filter::Passed: break;
      case Filter::NodeUnschedulable: ++reasons["node(s) were unschedulable"]; break;
      case Filter::TaintToleration: ++reasons["node(s) had untolerated taint(s)"]; break;
      case Filter::NodeResourcesFit:
        if (tooManyPods(n)) ++reasons["Too many pods"];
        if (cpuShort(n, pod)) ++reasons["Insufficient cpu"];
        if (memoryShort(n, pod)) ++reasons["Insufficient memory"];
        break;
    }
  }
  std::string out = fmt::format("0/{} nodes are available:", nodes.size());
  bool first = true;
  for (const auto& [reason, count] : reasons) {
    out += fmt::format("{} {} {}", first ? "" : ",", count, reason);
    first = false;
  }
  return out + ".";
}

}  // namespace evenkeel::placement
