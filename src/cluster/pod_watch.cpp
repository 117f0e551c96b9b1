#include "cluster/pod_watch.hpp"

#include <fmt/format.h>

#include <charconv>

#include "cluster/list_decoders.hpp"
#include "cluster/object_time.hpp"
#include "cluster/watch_stream.hpp"
#include "json_stream/path_parser.hpp"
#include "text/percent_coding.hpp"

namespace evenkeel {

namespace {

// The pod decoder, plus the list's own resourceVersion.
struct VersionedPodDecoder : PodDecoder {
  using PodDecoder::PodDecoder;
  std::string resourceVersion;
  bool wants(std::string_view p) override { return p == "/metadata/resourceVersion" || PodDecoder::wants(p); }
  bool enters(std::string_view p) override { return p == "/metadata" || PodDecoder::enters(p); }
  void onScalar(std::string_view p, std::string_view text, bool isString) override {
    if (p == "/metadata/resourceVersion") {
      if (isString) resourceVersion = text;
      return;
    }
    PodDecoder::onScalar(p, text, isString);
  }
};

// One watch event, decoded as it streams in: the event's type and, of its object, the fields the
// view keeps (a pod's names, node, phase and version; an error's code and message). Nothing else
// of the object is stored, however long the line.
struct WatchEventDecoder : PathVisitor {
  std::string type, code, message;
  PodWatchEvent event;
  PodRequestSums sums;
  bool isObject = false, hasObject = false;

  bool wants(std::string_view p) override {
    return p == "/type" || p == "/object/metadata/name" || p == "/object/metadata/namespace" ||
           p == "/object/metadata/resourceVersion" || p == "/object/spec/nodeName" || p == "/object/status/phase" ||
           p == "/object/metadata/uid" || p == "/object/metadata/creationTimestamp" ||
           p == "/object/metadata/ownerReferences/kind" || p == "/object/metadata/ownerReferences/uid" ||
           p == "/object/code" || p == "/object/message" || p == "/object/metadata/deletionTimestamp" ||
           p.ends_with("/resources/requests/cpu") || p.ends_with("/resources/requests/memory") ||
           p.starts_with("/object/spec/tolerations/");
  }
  bool enters(std::string_view p) override {
    return p.empty() || p == "/object" || p == "/object/metadata" || p == "/object/metadata/ownerReferences" ||
           p == "/object/spec" || p == "/object/status" || p == "/object/spec/volumes" ||
           p == "/object/spec/containers" || p == "/object/spec/containers/resources" ||
           p == "/object/spec/containers/resources/requests" || p == "/object/spec/initContainers" ||
           p == "/object/spec/initContainers/resources" || p == "/object/spec/initContainers/resources/requests" ||
           p == "/object/spec/tolerations";
  }
  void onObjectBegin(std::string_view p) override {
    if (p.empty()) isObject = true;
    else if (p == "/object") hasObject = true;
    else if (p == "/object/metadata/ownerReferences") event.pod.Owners.emplace_back();
    else if (p == "/object/spec/volumes/hostPath") event.pod.HostPath = true;
    else if (p == "/object/spec/tolerations") event.pod.Tolerations.emplace_back();
  }
  // A quantity the API server would not have let through counts as nothing.
  void onRequest(std::string_view p, std::string_view text) {
    (void)sums.add(p, text, p.starts_with("/object/spec/initContainers"));
  }
  void onScalar(std::string_view p, std::string_view text, bool isString) override {
    if (p == "/object/code") {
      if (!isString) code = text;
      return;
    }
    if (p.ends_with("/requests/cpu") || p.ends_with("/requests/memory")) return onRequest(p, text);
    if (!isString) return;
    if (p == "/object/metadata/deletionTimestamp") {
      event.pod.Terminating = true;
      return;
    }
    if (p == "/type") type = text;
    else if (p == "/object/metadata/name") event.pod.Name = text;
    else if (p == "/object/metadata/namespace") event.pod.Namespace = text;
    else if (p == "/object/metadata/resourceVersion") event.resourceVersion = text;
    else if (p == "/object/spec/nodeName") event.pod.NodeName = text;
    else if (p == "/object/status/phase") event.pod.Phase = text;
    // Who owns it and since when: a moved pod's record looks for its real replacement by these.
    else if (p == "/object/metadata/uid") event.pod.UID = text;
    else if (p == "/object/metadata/creationTimestamp") event.pod.Created = parseObjectTime(text);
    else if (!event.pod.Owners.empty() && p == "/object/metadata/ownerReferences/kind") event.pod.Owners.back().Kind = text;
    else if (!event.pod.Owners.empty() && p == "/object/metadata/ownerReferences/uid") event.pod.Owners.back().UID = text;
    else if (p == "/object/message") message = text;
    else if (!event.pod.Tolerations.empty() && p.starts_with("/object/spec/tolerations/"))
      setTolerationField(event.pod.Tolerations.back(), p.substr(sizeof("/object/spec/tolerations/") - 1), text);
  }
  void clear() {
    type.clear();
    code.clear();
    message.clear();
    event = PodWatchEvent{};
    isObject = hasObject = false;
    sums = {};
    failure.reset();
  }
  Result<PodWatchEvent> take() {
    using T = PodWatchEvent::Type;
    if (!isObject) return fail("watch event is not a JSON object");
    if (!hasObject) return fail(fmt::format("watch event {} has no object", type));
    if (type == "ERROR") {
      PodWatchEvent e{.type = T::Error, .message = std::move(message)};
      int c = 0;
      auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), c);
      if (ec == std::errc() && end == code.data() + code.size()) e.code = c;
      return e;
    }
    if (type == "BOOKMARK") return PodWatchEvent{.type = T::Bookmark, .resourceVersion = std::move(event.resourceVersion)};
    if (type == "ADDED") event.type = T::Added;
    else if (type == "MODIFIED") event.type = T::Modified;
    else if (type == "DELETED") event.type = T::Deleted;
    else return fail(fmt::format("unknown watch event type \"{}\"", type));
    event.pod.RequestCPUMilli = sums.cpuMilli();
    event.pod.RequestMemoryBytes = sums.memoryBytes();
    return std::move(event);
  }
};

}  // namespace

Result<std::string> listAllPods(const Clientset& client, const std::function<void(Pod&&)>& each) {
  ApiRequest req{.path = "/api/v1/pods", .verb = "get", .resource = "pods", .maxBodyBytes = maxListAnswerBytes};
  VersionedPodDecoder decoder(each, maxPodItems, true);  // with requests: the plan's model reads them
  PathParser parser(decoder);
  auto r = perform(*client.transport, req, [&](std::string_view chunk) { return parser.feed(chunk); });
  if (decoder.cut) logCut(req, tooManyItems(decoder.maxItems));
  if (!r) return std::unexpected(r.error());
  if (auto f = parser.finish(); !f) return std::unexpected(f.error());
  return decoder.resourceVersion;
}

Result<PodWatchEvent> decodeWatchLine(std::string_view line) {
  WatchLine<WatchEventDecoder> w;
  if (auto r = w.feed(line); !r) return std::unexpected(r.error());
  return w.finish();
}

Result<void> watchAllPods(const Clientset& client, const std::string& resourceVersion, int timeoutSeconds,
                          const std::function<bool(PodWatchEvent&&)>& each) {
  ApiRequest req{.path = fmt::format("/api/v1/pods?watch=true&allowWatchBookmarks=true&resourceVersion={}&timeoutSeconds={}",
                                     percentEncodeComponent(resourceVersion), timeoutSeconds),
                 .verb = "watch",
                 .resource = "pods",
                 .maxBodyBytes = maxListAnswerBytes};
  WatchLine<WatchEventDecoder> line;
  return readWatch(*client.transport, req, line, each);
}

}  // namespace evenkeel
