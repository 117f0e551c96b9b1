// The first stage of a pass: usage and capacity of every node, by name (see node_table.hpp for
// what the pass reads them through). The tables hold CPU in millicores and memory in mebibytes.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "cluster/api.hpp"

namespace evenkeel {

// A node's usage or capacity in the pass's units.
struct CpuAndMemory {
  int64_t cpu = 0;  // millicores
  int64_t mem = 0;  // mebibytes
};

// nodeUsage and nodeCapacity: node name -> its amounts.
using CpuAndMemoryByNode = std::unordered_map<std::string, CpuAndMemory>;

struct Classification {
  std::vector<std::string> overloaded;
  std::vector<std::string> underloaded;
};

// usage × 100 / capacity, truncated; a product beyond 64 bits saturates instead of wrapping.
int64_t percentOf(int64_t usage, int64_t capacity);

// A listed node's amounts in the pass's units: memory becomes whole MiB (remainder dropped).
CpuAndMemory amountsOf(const NodeAmounts& item);

// The listed amounts by node name: later entries with the same name replace earlier ones, memory
// becomes whole MiB (remainder dropped).
CpuAndMemoryByNode tabulateByNode(const std::vector<NodeAmounts>& items);

}  // namespace evenkeel
