// The first stage of a pass: usage and capacity of every node, and the CPU classification.
// The tables hold CPU in millicores and memory in mebibytes.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "cluster/api.hpp"

namespace evenkeel {

struct Amounts {
  int64_t cpu = 0;  // millicores
  int64_t mem = 0;  // mebibytes
};

using AmountTable = std::unordered_map<std::string, Amounts>;

struct Classification {
  std::vector<std::string> overloaded;
  std::vector<std::string> underloaded;
};

// usage × 100 / capacity, truncated; a product beyond 64 bits saturates instead of wrapping.
int64_t percentOf(int64_t usage, int64_t capacity);

// Later entries with the same name replace earlier ones; memory becomes whole MiB.
AmountTable toTable(const std::vector<NodeAmounts>& items);

// Walks nodeUsage; a node without CPU capacity is on neither side.
Classification classifyNodes(const AmountTable& nodeUsage, const AmountTable& nodeCapacity, int64_t overloadThreshold,
                             int64_t underloadThreshold);

}  // namespace evenkeel
