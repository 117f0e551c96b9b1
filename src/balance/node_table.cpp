#include "balance/node_table.hpp"

#include <algorithm>

namespace evenkeel {

NodeTable::NodeTable(const CpuAndMemoryByNode& nodeUsage, const std::vector<NodeAmounts>& nodeList) {
  // Room for every node when the two lists name the same ones, as they do but for a node
  // joining or leaving; beyond that the rows move and the index is built again.
  rows_.reserve(std::max(nodeUsage.size(), nodeList.size()));
  index_.reserve(nodeUsage.size());
  for (const auto& [name, usage] : nodeUsage) {
    rows_.push_back(NodeLoad{.Name = name, .Usage = usage, .HasMetrics = true});
    index_.emplace(rows_.back().Name, rows_.size() - 1);
  }
  withMetrics_ = rows_.size();
  // Straight from the list, without a table of capacities beside the rows: one copy of each
  // node's figures at the pass's peak.
  for (const auto& item : nodeList) {
    auto it = index_.find(item.Name);
    if (it == index_.end()) {
      const bool rowsMove = rows_.size() == rows_.capacity();
      rows_.push_back(NodeLoad{.Name = item.Name});
      if (!rowsMove) {
        it = index_.emplace(rows_.back().Name, rows_.size() - 1).first;
      } else {
        reindex();  // the keys viewed the names where the rows were
        it = index_.find(item.Name);
      }
    }
    NodeLoad& n = rows_[it->second];
    n.Capacity = amountsOf(item);
    n.AllocatableCPUMilli = item.AllocatableCPUMilli;
    n.AllocatableMemoryBytes = item.AllocatableMemoryBytes;
    n.HasCapacity = true;
    n.Cordoned = n.Cordoned || item.Unschedulable;
  }
  for (auto& n : rows_) {
    n.CPUPercent = percentOf(n.Usage.cpu, n.Capacity.cpu);
    n.MemPercent = percentOf(n.Usage.mem, n.Capacity.mem);
  }
}

void NodeTable::reindex() {
  index_.clear();
  for (size_t i = 0; i < rows_.size(); ++i) index_.emplace(rows_[i].Name, i);
}

const NodeLoad* NodeTable::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &rows_[it->second];
}

void NodeTable::leaveOut(std::string_view name) {
  if (auto it = index_.find(name); it != index_.end()) rows_[it->second].NotBalanced = true;
}

Classification NodeTable::classify(int64_t overloadThreshold, int64_t underloadThreshold) {
  Classification c;
  for (size_t i = 0; i < withMetrics_; ++i) {
    NodeLoad& n = rows_[i];
    n.Class = NodeClass::Neither;
    if (n.Capacity.cpu <= 0 || n.NotBalanced) continue;  // no meaningful percentage, or not ours: neither side
    if (n.CPUPercent > overloadThreshold) {
      n.Class = NodeClass::Over;
      c.overloaded.push_back(n.Name);
    } else if (n.CPUPercent < underloadThreshold) {
      n.Class = NodeClass::Under;
      c.underloaded.push_back(n.Name);
    }
  }
  return c;
}

Classification NodeTable::classes() const {
  Classification c;
  for (size_t i = 0; i < withMetrics_; ++i) {
    const NodeLoad& n = rows_[i];
    if (n.Class == NodeClass::Over) c.overloaded.push_back(n.Name);
    if (n.Class == NodeClass::Under) c.underloaded.push_back(n.Name);
  }
  return c;
}

std::vector<NodeLoad> NodeTable::takeByName() && {
  index_.clear();
  std::sort(rows_.begin(), rows_.end(), [](const NodeLoad& a, const NodeLoad& b) { return a.Name < b.Name; });
  return std::move(rows_);
}

}  // namespace evenkeel
