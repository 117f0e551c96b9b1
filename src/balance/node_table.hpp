// The nodes as one pass sees them: each node's usage, capacity and CPU and memory percent,
// worked out once when the table is built and read from it by the classification, the target
// choice, the pod choice and the report. Rows keep the walk order of the usage table (the order
// the classification lists nodes in), then the nodes with a capacity only. Built and read by the
// balancing thread; not copyable (the index points into the rows), movable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "balance/snapshot.hpp"
#include "cluster/records.hpp"

namespace evenkeel {

enum class NodeClass { Neither, Over, Under };

// With USAGE_SMOOTHING: the reading the smoothed figures were made from.
struct RawReading {
  CpuAndMemory Usage;
  int64_t CPUPercent = 0;
  int64_t MemPercent = 0;
};

// With OVERLOAD_PASSES or NORMAL_PASSES: a node on its way into `Toward` (or, with `Leaving`, out
// of the class it holds), classified so for `Streak` of the `Needed` passes in a row.
struct Settling {
  NodeClass Toward = NodeClass::Neither;
  int Streak = 0;
  int Needed = 0;
  bool Leaving = false;
};

// What the load memory adds to a node's row; shared, never changed once made.
struct LoadNote {
  std::optional<RawReading> Raw;     // with USAGE_SMOOTHING
  std::optional<Settling> OnItsWay;  // a node on its way in or out of a class
};

struct NodeLoad {
  std::string Name;
  CpuAndMemory Usage;     // millicores, MiB
  CpuAndMemory Capacity;  // millicores, MiB
  // status.allocatable as listed (millicores, bytes); 0 when the list did not carry it.
  int64_t AllocatableCPUMilli = 0;
  int64_t AllocatableMemoryBytes = 0;
  bool HasMetrics = false;
  bool HasCapacity = false;  // in the node list at all
  int64_t CPUPercent = 0;    // meaningful only with a CPU capacity
  int64_t MemPercent = 0;    // meaningful only with a memory capacity
  NodeClass Class = NodeClass::Neither;
  bool Cordoned = false;
  // Only while the load memory's options are on (a pointer: 16 bytes a row, not 64, without them).
  std::shared_ptr<const LoadNote> Note;

  const RawReading* raw() const { return Note && Note->Raw ? &*Note->Raw : nullptr; }
  const Settling* onItsWay() const { return Note && Note->OnItsWay ? &*Note->OnItsWay : nullptr; }
  bool NotBalanced = false;  // NODE_SELECTOR: outside the node pool, never classified
  std::string Taint;  // SOFT_TAINT: the effect of our taint on the node after the pass; "" none
};

class NodeTable {
 public:
  // Every node with metrics or in the node list. A name listed twice takes the later capacity
  // (as tabulateByNode does) and is cordoned when either entry is unschedulable.
  NodeTable(const CpuAndMemoryByNode& nodeUsage, const std::vector<NodeAmounts>& nodeList);
  NodeTable(const NodeTable&) = delete;
  NodeTable& operator=(const NodeTable&) = delete;
  NodeTable(NodeTable&&) = default;
  NodeTable& operator=(NodeTable&&) = default;

  // The node's row, or nothing when it has neither metrics nor capacity.
  const NodeLoad* find(std::string_view name) const;
  const std::vector<NodeLoad>& rows() const { return rows_; }
  bool anyMetrics() const { return withMetrics_ > 0; }

  // Marks the node's row not balanced (NODE_SELECTOR): classify passes it by.
  void leaveOut(std::string_view name);

  // Sorts the nodes with metrics by CPU percent into overloaded (above `overloadThreshold`) and
  // underloaded (below `underloadThreshold`), in row order, and marks each row's class. A node
  // without CPU capacity is on neither side.
  Classification classify(int64_t overloadThreshold, int64_t underloadThreshold);

  // The rows with metrics, for the load memory to change figures and classes in (never names).
  std::span<NodeLoad> measured() { return {rows_.data(), withMetrics_}; }
  // The lists of the rows' classes as they are marked now, in row order.
  Classification classes() const;

  // The rows by name, for the report; the table is spent.
  std::vector<NodeLoad> takeByName() &&;

 private:
  void reindex();

  std::vector<NodeLoad> rows_;
  std::unordered_map<std::string_view, size_t> index_;
  size_t withMetrics_ = 0;
};

}  // namespace evenkeel
