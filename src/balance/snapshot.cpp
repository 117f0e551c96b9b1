#include "balance/snapshot.hpp"

#include <limits>

namespace evenkeel {

int64_t percentOf(int64_t usage, int64_t capacity) {
  if (capacity == 0) return 0;
  __int128 q = static_cast<__int128>(usage) * 100 / capacity;
  if (q > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (q < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(q);
}

CpuAndMemory amountsOf(const NodeAmounts& item) { return {item.CPUMilli, item.MemoryBytes / 1'048'576}; }

CpuAndMemoryByNode tabulateByNode(const std::vector<NodeAmounts>& items) {
  CpuAndMemoryByNode table;
  table.reserve(items.size());
  for (const auto& item : items) {
    table[item.Name] = amountsOf(item);
  }
  return table;
}

}  // namespace evenkeel
