#include "balance/node_table.hpp"

#include <algorithm>

namespace evenkeel {

NodeTable::NodeTable(const CpuAndMemoryByNode& nodeUsage, const std::vector<NodeAmounts>& nodeList) {
  // Reserved for every row there may be: the index points into the rows, which must not move.
  rows_.reserve(nodeUsage.size() + nodeList.size());
  index_.reserve(nodeUsage.size());
  for (const auto& [name, usage] : nodeUsage) {
    rows_.push_back(NodeLoad{.Name = name, .Usage = usage, .HasMetrics = true});
    index_.emplace(rows_.back().Name, rows_.size() - 1);
  }
  withMetrics_ = rows_.size();
  // Straight from the list, without a table of capacities: that table would be the largest thing
  // the pass holds at once.
  for (const auto& item : nodeList) {
    auto it = index_.find(item.Name);
    if (it == index_.end()) {
      rows_.push_back(NodeLoad{.Name = item.Name});
      it = index_.emplace(rows_.back().Name, rows_.size() - 1).first;
    }
    NodeLoad& n = rows_[it->second];
    n.Capacity = amountsOf(item);
    n.HasCapacity = true;
    n.Cordoned = n.Cordoned || item.Unschedulable;
  }
  for (auto& n : rows_) {
    n.CPUPercent = percentOf(n.Usage.cpu, n.Capacity.cpu);
    n.MemPercent = percentOf(n.Usage.mem, n.Capacity.mem);
  }
}

const NodeLoad* NodeTable::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &rows_[it->second];
}

Classification NodeTable::classify(int64_t overloadThreshold, int64_t underloadThreshold) {
  Classification c;
  for (size_t i = 0; i < withMetrics_; ++i) {
    NodeLoad& n = rows_[i];
    n.Class = NodeClass::Neither;
    if (n.Capacity.cpu <= 0) continue;  // no meaningful percentage: neither side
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

std::vector<NodeLoad> NodeTable::takeByName() && {
  index_.clear();
  std::sort(rows_.begin(), rows_.end(), [](const NodeLoad& a, const NodeLoad& b) { return a.Name < b.Name; });
  return std::move(rows_);
}

}  // namespace evenkeel
