#include "cluster/list_decoders.hpp"

#include <fmt/format.h>

#include <charconv>

#include "cluster/object_time.hpp"
#include "cluster/quantity.hpp"

namespace evenkeel {

namespace {

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

void setTaintField(placement::Taint& t, std::string_view field, std::string_view text) {
  if (field == "key") t.Key = text;
  else if (field == "value") t.Value = text;
  else if (field == "effect") t.Effect = text;
}

void setTolerationField(placement::Toleration& t, std::string_view field, std::string_view text) {
  if (field == "key") t.Key = text;
  else if (field == "operator") t.Operator = text;
  else if (field == "value") t.Value = text;
  else if (field == "effect") t.Effect = text;
}

void ItemsShape::onArrayBegin(std::string_view p, std::optional<Error>& failure) {
  if (p != "/items") return;
  if (opened) failure = Error{"unable to decode the response body: more than one items array"};
  opened = open = true;
}

void ItemsShape::onObjectBegin(std::string_view p, std::optional<Error>& failure) {
  if (p == "/items" && !open) failure = Error{"unable to decode the response body: items is not an array"};
}

bool NodeAmountsDecoder::isTaintField(std::string_view p) {
  return p.size() > taintsPath.size() && p.starts_with(taintsPath) && p[taintsPath.size()] == '/';
}

std::string tooManyItems(size_t limit) { return fmt::format("the list has more than {} items", limit); }

NodeAmountsDecoder::NodeAmountsDecoder(std::string prefix, size_t maxItems, std::string allocatablePrefix, bool labels)
    : cpuPath(prefix + "/cpu"),
      memoryPath(prefix + "/memory"),
      allocCPUPath(allocatablePrefix.empty() ? "" : allocatablePrefix + "/cpu"),
      allocMemoryPath(allocatablePrefix.empty() ? "" : allocatablePrefix + "/memory"),
      maxItems(maxItems),
      labels(labels) {}

// Scope: labels are read only when a setting selects by them.
namespace {
constexpr std::string_view labelsPath = "/items/metadata/labels";
constexpr std::string_view labelPrefix = "/items/metadata/labels/";
constexpr std::string_view podAnnotationsPath = "/items/metadata/annotations";
constexpr std::string_view moveAnnotationPath = "/items/metadata/annotations/evenkeel.io~1move";
constexpr std::string_view priorityPath = "/items/spec/priority";
}  // namespace

std::optional<std::string> labelKeyOf(std::string_view path, std::string_view prefix) {
  std::string_view segment = path.substr(prefix.size());
  if (segment == "~") return std::nullopt;
  std::string key;
  key.reserve(segment.size());
  for (size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '~' && i + 1 < segment.size()) {
      key.push_back(segment[++i] == '1' ? '/' : '~');
    } else {
      key.push_back(segment[i]);
    }
  }
  return key;
}

bool NodeAmountsDecoder::wants(std::string_view p) {
  return p == "/items/metadata/name" || p == cpuPath || p == memoryPath || p == unschedulablePath || p == cordonMarkPath ||
         p == taintMarkPath || isTaintField(p) ||
         (!allocCPUPath.empty() && (p == allocCPUPath || p == allocMemoryPath)) ||
         (labels && p.starts_with(labelPrefix));
}

bool NodeAmountsDecoder::enters(std::string_view p) {
  return leadsTo(p, "/items/metadata/name") || leadsTo(p, cpuPath) || leadsTo(p, memoryPath) ||
         leadsTo(p, unschedulablePath) || leadsTo(p, cordonMarkPath) || leadsTo(p, taintMarkPath) || p == taintsPath ||
         (!allocCPUPath.empty() && (leadsTo(p, allocCPUPath) || leadsTo(p, allocMemoryPath))) ||
         (labels && leadsTo(p, labelsPath));
}

void NodeAmountsDecoder::onScalar(std::string_view p, std::string_view text, bool isString) {
  if (p == "/items/metadata/name") {
    if (isString) current.Name = text;
    return;
  }
  if (p == unschedulablePath) {
    current.Unschedulable = !isString && text == "true";
    return;
  }
  if (p == cordonMarkPath) {
    if (isString) current.CordonedBy = text;
    return;
  }
  if (labels && p.starts_with(labelPrefix)) {
    if (auto key = labelKeyOf(p, labelPrefix); key && isString) currentLabels.emplace_back(std::move(*key), text);
    return;
  }
  // --- Taints ---
  if (p == taintMarkPath) {
    if (isString) current.TaintedBy = text;
    return;
  }
  if (isTaintField(p)) {
    if (isString && !current.Taints.empty()) setTaintField(current.Taints.back(), p.substr(taintsPath.size() + 1), text);
    return;
  }
  if (!isString && (text == "true" || text == "false")) return;  // no quantity: reads as missing
  bool alloc = !allocCPUPath.empty() && (p == allocCPUPath || p == allocMemoryPath);
  bool cpu = p == cpuPath || (alloc && p == allocCPUPath);
  auto q = cpu ? quantityMilli(trimSpaces(text)) : quantityValue(trimSpaces(text));
  // Only target fit reads allocatable: a bad value leaves it 0 (no room) instead of failing the
  // listing every pass depends on.
  if (!q && alloc) return;
  if (!q) {
    failure = Error{fmt::format("{} \"{}\" of node \"{}\": {}", cpu ? "cpu" : "memory", text, current.Name,
                                q.error().Message)};
    return;
  }
  if (alloc) {
    (cpu ? current.AllocatableCPUMilli : current.AllocatableMemoryBytes) = *q;
  } else {
    (cpu ? current.CPUMilli : current.MemoryBytes) = *q;
  }
}

void NodeAmountsDecoder::onObjectBegin(std::string_view p) {
  shape.onObjectBegin(p, failure);
  if (p == "/items") {
    current = NodeAmounts{};
    currentLabels.clear();
  } else if (p == taintsPath) {
    current.Taints.emplace_back();
  }
}

void NodeAmountsDecoder::onObjectEnd(std::string_view p) {
  if (p != "/items") return;
  if (items.size() == maxItems) {
    cut = true;
    failure = Error{tooManyItems(maxItems)};
    return;
  }
  items.push_back(std::move(current));
  if (labels) itemLabels.push_back(std::move(currentLabels));
}

bool PodDecoder::wants(std::string_view p) {
  return p == "/items/metadata/namespace" || p == "/items/metadata/name" || p == "/items/metadata/uid" ||
         p == "/items/spec/nodeName" ||
         p == "/items/status/phase" || p == "/items/metadata/ownerReferences/kind" ||
         p == "/items/metadata/ownerReferences/uid" || p == "/items/metadata/creationTimestamp" ||
         p == "/items/metadata/deletionTimestamp" || (tolerations && p.starts_with("/items/spec/tolerations/")) ||
         (requests && (p.ends_with("/resources/requests/cpu") || p.ends_with("/resources/requests/memory"))) ||
         (scope && (p == moveAnnotationPath || p == priorityPath)) || (labels && p.starts_with(labelPrefix));
}

// Labels, annotations, containers, conditions and the like are passed over unseen. The list is
// spelled out rather than derived from the wanted fields because it is asked for every object
// and array of every pod, where a derivation would cost a tenth of the decoding speed.
bool PodDecoder::enters(std::string_view p) {
  return p.empty() || p == "/items" || p == "/items/metadata" || p == "/items/metadata/ownerReferences" ||
         p == "/items/spec" || p == "/items/spec/volumes" || p == "/items/status" || (tolerations && p == "/items/spec/tolerations") ||
         (requests && (p == "/items/spec/containers" || p == "/items/spec/containers/resources" ||
                       p == "/items/spec/containers/resources/requests" || p == "/items/spec/initContainers" ||
                       p == "/items/spec/initContainers/resources" ||
                       p == "/items/spec/initContainers/resources/requests")) ||
         (scope && p == podAnnotationsPath) || (labels && p == labelsPath);
}

Result<void> PodRequestSums::add(std::string_view p, std::string_view text, bool init) {
  bool cpu = p.ends_with("/cpu");
  auto q = cpu ? quantityMilli(trimSpaces(text)) : quantityValue(trimSpaces(text));
  if (!q) return std::unexpected(q.error());
  if (init) {
    int64_t& max = cpu ? initCPU : initMemory;
    max = std::max(max, *q);
  } else {
    int64_t& sum = cpu ? containersCPU : containersMemory;
    if (__builtin_add_overflow(sum, *q, &sum)) sum = INT64_MAX;
  }
  return {};
}

void PodDecoder::onRequest(std::string_view p, std::string_view text) {
  auto added = sums.add(p, text, p.starts_with("/items/spec/initContainers"));
  if (!added) {
    failure = Error{fmt::format("{} request \"{}\" of pod \"{}\": {}", p.ends_with("/cpu") ? "cpu" : "memory", text,
                                current.Name, added.error().Message)};
  }
}

void PodDecoder::onScalar(std::string_view p, std::string_view text, bool isString) {
  if (requests && (p.ends_with("/requests/cpu") || p.ends_with("/requests/memory"))) return onRequest(p, text);
  if ((scope || labels) && onScopeScalar(p, text, isString)) return;
  if (!isString) return;
  if (p == "/items/metadata/creationTimestamp") {
    current.Created = parseObjectTime(text);
    return;
  }
  if (p == "/items/metadata/deletionTimestamp") {
    current.Terminating = true;
    return;
  }
  if (p == "/items/metadata/namespace") current.Namespace = text;
  else if (p == "/items/metadata/name") current.Name = text;
  else if (p == "/items/metadata/uid") current.UID = text;
  else if (p == "/items/spec/nodeName") current.NodeName = text;
  else if (p == "/items/status/phase") current.Phase = text;
  else if (!current.Owners.empty() && p == "/items/metadata/ownerReferences/kind") current.Owners.back().Kind = text;
  else if (!current.Owners.empty() && p == "/items/metadata/ownerReferences/uid") current.Owners.back().UID = text;
  else if (!current.Tolerations.empty() && p.starts_with("/items/spec/tolerations/"))
    setTolerationField(current.Tolerations.back(), p.substr(sizeof("/items/spec/tolerations/") - 1), text);
}

bool PodDecoder::onScopeScalar(std::string_view p, std::string_view text, bool isString) {
  if (p == priorityPath) {
    if (int64_t v = 0; !isString) {
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (ec == std::errc() && end == text.data() + text.size()) current.Priority = v;
    }
    return true;
  }
  if (p == moveAnnotationPath) {
    current.MoveNever = isString && text == "never";
    return true;
  }
  if (!p.starts_with(labelPrefix)) return false;
  if (auto key = labelKeyOf(p, labelPrefix); key && isString) current.Labels.emplace_back(std::move(*key), text);
  return true;
}

void PodDecoder::onObjectBegin(std::string_view p) {
  shape.onObjectBegin(p, failure);
  if (p == "/items") {
    current = Pod{};
    sums = {};
  } else if (p == "/items/metadata/ownerReferences") current.Owners.emplace_back();
  else if (p == "/items/spec/tolerations") current.Tolerations.emplace_back();
  else if (p == "/items/spec/volumes/hostPath") current.HostPath = true;
  else if (p == "/items/spec/volumes/emptyDir") current.EmptyDir = true;
  else if (p == "/items/spec/volumes/persistentVolumeClaim") current.PersistentClaim = true;
}

void PodDecoder::onObjectEnd(std::string_view p) {
  if (p != "/items") return;
  if (count++ == maxItems) {
    cut = true;
    failure = Error{tooManyItems(maxItems)};
    return;
  }
  current.RequestCPUMilli = sums.cpuMilli();
  current.RequestMemoryBytes = sums.memoryBytes();
  each(std::move(current));
}

namespace {

Result<void> decodeInPieces(std::string_view body, PathVisitor& visitor) {
  PathParser parser(visitor);
  constexpr size_t piece = 16 * 1024;
  for (size_t i = 0; i < body.size(); i += piece) {
    if (auto r = parser.feed(body.substr(i, piece)); !r) return r;
  }
  return parser.finish();
}

Result<std::vector<NodeAmounts>> decodeAmounts(std::string_view body, const char* prefix,
                                               const char* allocatablePrefix = "",
                                               std::vector<ObjectLabels>* labels = nullptr) {
  NodeAmountsDecoder decoder(prefix, maxNodeItems, allocatablePrefix, labels != nullptr);
  if (auto r = decodeInPieces(body, decoder); !r) return std::unexpected(r.error());
  if (labels) *labels = std::move(decoder.itemLabels);
  return std::move(decoder.items);
}

}  // namespace

Result<std::vector<NodeAmounts>> decodeNodeList(std::string_view body, bool withAllocatable,
                                                std::vector<ObjectLabels>* labels) {
  return decodeAmounts(body, nodeCapacityPrefix, withAllocatable ? nodeAllocatablePrefix : "", labels);
}
Result<std::vector<NodeAmounts>> decodeNodeMetricsList(std::string_view body) { return decodeAmounts(body, nodeUsagePrefix); }
Result<void> decodePodList(std::string_view body, const std::function<void(Pod&&)>& each, bool requests, bool scope,
                           bool labels, bool tolerations) {
  PodDecoder decoder(each, maxPodItems, requests, scope, labels, tolerations);
  return decodeInPieces(body, decoder);
}

}  // namespace evenkeel
