// The decoders of the three lists the client reads (NodeList, NodeMetricsList, PodList): path
// visitors that keep only the fields of the records in cluster/records.hpp. One decoder per list
// call, used by one thread at a time.
#pragma once

#include <algorithm>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/records.hpp"
#include "error.hpp"
#include "json_stream/path_parser.hpp"

namespace evenkeel {

// The most items a list may hold before it is cut: four times the largest cluster Kubernetes
// supports (5,000 nodes, 150,000 pods), so that a list that never ends cannot fill memory.
inline constexpr size_t maxNodeItems = 20'000;
inline constexpr size_t maxPodItems = 600'000;

// Both decoders fail with this text, and set `cut`, when a list has more items than allowed.
std::string tooManyItems(size_t limit);

// The one "items" array of a list, as the API sends it: a second one (a repeated key, or an array
// nested in the first) or items that are an object fail the list rather than being merged or
// read as one item.
struct ItemsShape {
  bool opened = false, open = false;
  void onArrayBegin(std::string_view p, std::optional<Error>& failure);
  void onArrayEnd(std::string_view p) { open = open && p != "/items"; }
  void onObjectBegin(std::string_view p, std::optional<Error>& failure);
};

// The items of a NodeList or NodeMetricsList: each name with the two quantities found under
// `prefix` ("/items/usage" or "/items/status/capacity"), and those under `allocatablePrefix`
// when given (a bad allocatable quantity reads 0 rather than failing the list).
struct NodeAmountsDecoder : PathVisitor {
  explicit NodeAmountsDecoder(std::string prefix, size_t maxItems = maxNodeItems, std::string allocatablePrefix = "",
                              bool labels = false);
  bool wants(std::string_view p) override;
  bool enters(std::string_view p) override;
  void onScalar(std::string_view p, std::string_view text, bool isString) override;
  void onObjectBegin(std::string_view p) override;
  void onObjectEnd(std::string_view p) override;
  void onArrayBegin(std::string_view p) override { shape.onArrayBegin(p, failure); }
  void onArrayEnd(std::string_view p) override { shape.onArrayEnd(p); }

  const std::string cpuPath, memoryPath, allocCPUPath, allocMemoryPath;
  static constexpr std::string_view unschedulablePath = "/items/spec/unschedulable";  // nodes only
  static constexpr std::string_view cordonMarkPath = "/items/metadata/annotations/evenkeel.io~1cordoned-by";
  // --- Taints (nodes only) ---
  static constexpr std::string_view taintsPath = "/items/spec/taints";
  static constexpr std::string_view taintMarkPath = "/items/metadata/annotations/evenkeel.io~1tainted-by";
  static bool isTaintField(std::string_view p);  // "/items/spec/taints/<field>"
  const size_t maxItems;
  const bool labels;  // NODE_SELECTOR: also metadata.labels, beside the items (they stay small)
  std::vector<NodeAmounts> items;
  std::vector<ObjectLabels> itemLabels;  // with `labels`: one per item, in item order
  ObjectLabels currentLabels;
  NodeAmounts current;
  bool cut = false;
  ItemsShape shape;
};

inline constexpr const char* nodeCapacityPrefix = "/items/status/capacity";
inline constexpr const char* nodeUsagePrefix = "/items/usage";
inline constexpr const char* nodeAllocatablePrefix = "/items/status/allocatable";

// A pod's resource requests as they are decoded. Init containers run one at a time before the
// others, so the pod needs the larger of their largest request and the sum of the containers'.
struct PodRequestSums {
  int64_t containersCPU = 0, containersMemory = 0, initCPU = 0, initMemory = 0;
  // One request at `path` (ending in /cpu or /memory, under initContainers or not); an error for
  // a quantity that does not parse.
  Result<void> add(std::string_view path, std::string_view text, bool init);
  int64_t cpuMilli() const { return std::max(containersCPU, initCPU); }
  int64_t memoryBytes() const { return std::max(containersMemory, initMemory); }
};

// The items of a PodList, each handed to `each` as soon as it is complete; with `requests`, also
// the containers' resource requests; with `scope`, also priority and the move annotation; with
// `labels`, also the labels; with `tolerations`, spec.tolerations (a tenth of the decoding time
// where every pod has the two default ones).
struct PodDecoder : PathVisitor {
  explicit PodDecoder(const std::function<void(Pod&&)>& each, size_t maxItems = maxPodItems, bool requests = false,
                      bool scope = false, bool labels = false, bool tolerations = false)
      : each(each), maxItems(maxItems), requests(requests), scope(scope), labels(labels), tolerations(tolerations) {}
  bool wants(std::string_view p) override;
  bool enters(std::string_view p) override;
  void onScalar(std::string_view p, std::string_view text, bool isString) override;
  void onObjectBegin(std::string_view p) override;
  void onObjectEnd(std::string_view p) override;
  void onArrayBegin(std::string_view p) override { shape.onArrayBegin(p, failure); }
  void onArrayEnd(std::string_view p) override { shape.onArrayEnd(p); }

  const std::function<void(Pod&&)>& each;
  const size_t maxItems;
  size_t count = 0;
  const bool requests;
  const bool scope, labels;
  const bool tolerations;
  Pod current;
  bool cut = false;
  ItemsShape shape;
  PodRequestSums sums;

 private:
  void onRequest(std::string_view p, std::string_view text);
  bool onScopeScalar(std::string_view p, std::string_view text, bool isString);  // true: a scope field
};

// One field of a taint or a toleration ("key", "value", "effect", "operator"); others are ignored.
void setTaintField(placement::Taint& t, std::string_view field, std::string_view text);
void setTolerationField(placement::Toleration& t, std::string_view field, std::string_view text);

// For tests, fuzzing and benchmarks: the same decoders over a body already in memory, fed in
// pieces as the network would.
// With `labels`, also each node's labels, one entry per node.
Result<std::vector<NodeAmounts>> decodeNodeList(std::string_view body, bool withAllocatable = false,
                                                std::vector<ObjectLabels>* labels = nullptr);
Result<std::vector<NodeAmounts>> decodeNodeMetricsList(std::string_view body);
Result<void> decodePodList(std::string_view body, const std::function<void(Pod&&)>& each, bool requests = false,
                           bool scope = false, bool labels = false, bool tolerations = false);

// Scope: the label key of a path under `prefix` ("/items/metadata/labels/"), unescaped; nothing
// for a key too long to have been kept.
std::optional<std::string> labelKeyOf(std::string_view path, std::string_view prefix);

}  // namespace evenkeel
