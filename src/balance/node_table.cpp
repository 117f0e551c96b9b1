#include "balance/node_table.hpp"

#include <algorithm>

namespace evenkeel {

NodeTable::NodeTable(const CpuAndMemoryByNode& nodeUsage, const CpuAndMemoryByNode& nodeCapacity,
                     const std::unordered_set<std::string>& cordoned) {
  rows_.reserve(std::max(nodeUsage.size(), nodeCapacity.size()));
  for (const auto& [name, usage] : nodeUsage) {
    NodeLoad n{.Name = name, .Usage = usage, .HasMetrics = true};
    if (auto c = nodeCapacity.find(name); c != nodeCapacity.end()) {
      n.Capacity = c->second;
      n.HasCapacity = true;
    }
    rows_.push_back(std::move(n));
  }
  withMetrics_ = rows_.size();
  for (const auto& [name, capacity] : nodeCapacity) {
    if (!nodeUsage.contains(name)) rows_.push_back(NodeLoad{.Name = name, .Capacity = capacity, .HasCapacity = true});
  }
  index_.reserve(rows_.size());
  for (size_t i = 0; i < rows_.size(); ++i) {
    NodeLoad& n = rows_[i];
    n.CPUPercent = percentOf(n.Usage.cpu, n.Capacity.cpu);
    n.MemPercent = percentOf(n.Usage.mem, n.Capacity.mem);
    n.Cordoned = cordoned.contains(n.Name);
    index_.emplace(n.Name, i);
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
