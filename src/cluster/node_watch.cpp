#include "cluster/node_watch.hpp"

#include <fmt/format.h>

#include <charconv>

#include "cluster/list_decoders.hpp"
#include "cluster/watch_stream.hpp"
#include "json_stream/path_parser.hpp"
#include "text/percent_coding.hpp"

namespace evenkeel {

namespace {

constexpr std::string_view listVersionPath = "/metadata/resourceVersion";

// The node list's decoder, plus the list's own resourceVersion.
struct VersionedNodeDecoder : NodeAmountsDecoder {
  explicit VersionedNodeDecoder(bool labels) : NodeAmountsDecoder(nodeCapacityPrefix, maxNodeItems, nodeAllocatablePrefix, labels) {}
  std::string resourceVersion;
  bool wants(std::string_view p) override { return p == listVersionPath || NodeAmountsDecoder::wants(p); }
  bool enters(std::string_view p) override { return p == "/metadata" || NodeAmountsDecoder::enters(p); }
  void onScalar(std::string_view p, std::string_view text, bool isString) override {
    if (p == listVersionPath) {
      if (isString) resourceVersion = text;
      return;
    }
    NodeAmountsDecoder::onScalar(p, text, isString);
  }
};

// A watch event's object is a list's item under another name: the node list's decoder hears
// "/object/..." as "/items/...", so that an event keeps exactly what a listed node keeps.
struct NodeEventDecoder : PathVisitor {
  explicit NodeEventDecoder(bool labels)
      : node(nodeCapacityPrefix, maxNodeItems, nodeAllocatablePrefix, labels) {
    clear();
  }
  NodeAmountsDecoder node;
  std::string type, code, message, resourceVersion;
  bool isObject = false, hasObject = false;

  // "/object..." as the list's "/items..."; anything else as a path no item has.
  static std::string asItem(std::string_view p) {
    constexpr std::string_view object = "/object";
    if (!p.starts_with(object) || (p.size() > object.size() && p[object.size()] != '/')) return "/~";
    return "/items" + std::string(p.substr(object.size()));
  }
  bool wants(std::string_view p) override {
    return p == "/type" || p == "/object/code" || p == "/object/message" || p == "/object/metadata/resourceVersion" ||
           node.wants(asItem(p));
  }
  bool enters(std::string_view p) override { return p.empty() || p == "/object/metadata" || node.enters(asItem(p)); }
  void onObjectBegin(std::string_view p) override {
    if (p.empty()) isObject = true;
    else if (p == "/object") hasObject = true;
    node.onObjectBegin(asItem(p));
    take(node.failure);
  }
  void onObjectEnd(std::string_view p) override {
    node.onObjectEnd(asItem(p));
    take(node.failure);
  }
  void onArrayBegin(std::string_view p) override { node.onArrayBegin(asItem(p)); }
  void onArrayEnd(std::string_view p) override { node.onArrayEnd(asItem(p)); }
  void onScalar(std::string_view p, std::string_view text, bool isString) override {
    if (p == "/object/code") {
      if (!isString) code = text;
      return;
    }
    if (p == "/type" || p == "/object/message" || p == "/object/metadata/resourceVersion") {
      if (isString) (p == "/type" ? type : p == "/object/message" ? message : resourceVersion) = text;
      return;
    }
    node.onScalar(asItem(p), text, isString);
    take(node.failure);
  }
  void take(std::optional<Error>& f) {
    if (f && !failure) failure = std::move(f);
  }
  void clear() {
    type.clear();
    code.clear();
    message.clear();
    resourceVersion.clear();
    isObject = hasObject = false;
    node.items.clear();
    node.itemLabels.clear();
    node.failure.reset();
    node.cut = false;
    node.shape = {};
    node.onArrayBegin("/items");  // the one item of this line
    failure.reset();
  }
  Result<NodeWatchEvent> take() {
    using T = NodeWatchEvent::Type;
    if (!isObject) return fail("watch event is not a JSON object");
    if (!hasObject) return fail(fmt::format("watch event {} has no object", type));
    if (type == "ERROR") {
      NodeWatchEvent e{.type = T::Error, .message = std::move(message)};
      auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), e.code);
      if (ec != std::errc() || end != code.data() + code.size()) e.code = 0;
      return e;
    }
    if (type == "BOOKMARK") return NodeWatchEvent{.type = T::Bookmark, .resourceVersion = std::move(resourceVersion)};
    NodeWatchEvent e{.resourceVersion = std::move(resourceVersion)};
    if (type == "ADDED") e.type = T::Added;
    else if (type == "MODIFIED") e.type = T::Modified;
    else if (type == "DELETED") e.type = T::Deleted;
    else return fail(fmt::format("unknown watch event type \"{}\"", type));
    if (node.items.size() != 1 || node.items.front().Name.empty()) return fail("watch event's node has no name");
    e.node = std::move(node.items.front());
    if (!node.itemLabels.empty()) e.labels = std::move(node.itemLabels.front());
    return e;
  }
};

}  // namespace

Result<NodeList> listAllNodes(const Clientset& client, bool labels) {
  ApiRequest req{.path = "/api/v1/nodes", .verb = "get", .resource = "nodes", .maxBodyBytes = maxNodeListAnswerBytes};
  VersionedNodeDecoder decoder(labels);
  PathParser parser(decoder);
  auto r = perform(*client.transport, req, [&](std::string_view chunk) { return parser.feed(chunk); });
  if (decoder.cut) logCut(req, tooManyItems(decoder.maxItems));
  if (!r) return std::unexpected(r.error());
  if (auto f = parser.finish(); !f) return std::unexpected(f.error());
  return NodeList{std::move(decoder.items), std::move(decoder.itemLabels), std::move(decoder.resourceVersion)};
}

Result<NodeWatchEvent> decodeNodeWatchLine(std::string_view line, bool labels) {
  WatchLine<NodeEventDecoder> w(labels);
  if (auto r = w.feed(line); !r) return std::unexpected(r.error());
  return w.finish();
}

Result<void> watchAllNodes(const Clientset& client, const std::string& resourceVersion, int timeoutSeconds, bool labels,
                           const std::function<bool(NodeWatchEvent&&)>& each) {
  ApiRequest req{.path = fmt::format("/api/v1/nodes?watch=true&allowWatchBookmarks=true&resourceVersion={}&timeoutSeconds={}",
                                     percentEncodeComponent(resourceVersion), timeoutSeconds),
                 .verb = "watch",
                 .resource = "nodes",
                 .maxBodyBytes = maxListAnswerBytes};
  WatchLine<NodeEventDecoder> line(labels);
  return readWatch(*client.transport, req, line, each);
}

}  // namespace evenkeel
