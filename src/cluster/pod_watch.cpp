#include "cluster/pod_watch.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include "cluster/list_decoders.hpp"
#include "cluster/object_time.hpp"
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

const boost::json::object* objectAt(const boost::json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  return v && v->is_object() ? &v->as_object() : nullptr;
}

std::string stringAt(const boost::json::object* o, std::string_view key) {
  if (!o) return {};
  auto* v = o->if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

}  // namespace

Result<std::string> listAllPods(const Clientset& client, const std::function<void(Pod&&)>& each) {
  ApiRequest req{.path = "/api/v1/pods", .verb = "get", .resource = "pods", .maxBodyBytes = maxListAnswerBytes};
  VersionedPodDecoder decoder(each);
  PathParser parser(decoder);
  auto r = perform(*client.transport, req, [&](std::string_view chunk) { return parser.feed(chunk); });
  if (decoder.cut) logCut(req, tooManyItems(decoder.maxItems));
  if (!r) return std::unexpected(r.error());
  if (auto f = parser.finish(); !f) return std::unexpected(f.error());
  return decoder.resourceVersion;
}

Result<PodWatchEvent> decodeWatchLine(std::string_view line) {
  boost::system::error_code ec;
  auto v = boost::json::parse(line, ec);
  if (ec || !v.is_object()) return fail("watch event is not a JSON object");
  const auto& o = v.as_object();
  const std::string type = stringAt(&o, "type");
  const auto* obj = objectAt(o, "object");
  if (!obj) return fail(fmt::format("watch event {} has no object", type));
  PodWatchEvent e;
  if (type == "ERROR") {
    e.type = PodWatchEvent::Type::Error;
    if (auto* c = obj->if_contains("code"); c && c->is_int64()) e.code = static_cast<int>(c->as_int64());
    e.message = stringAt(obj, "message");
    return e;
  }
  const auto* md = objectAt(*obj, "metadata");
  e.resourceVersion = stringAt(md, "resourceVersion");
  if (type == "BOOKMARK") {
    e.type = PodWatchEvent::Type::Bookmark;
    return e;
  }
  if (type == "ADDED") e.type = PodWatchEvent::Type::Added;
  else if (type == "MODIFIED") e.type = PodWatchEvent::Type::Modified;
  else if (type == "DELETED") e.type = PodWatchEvent::Type::Deleted;
  else return fail(fmt::format("unknown watch event type \"{}\"", type));
  e.pod.Namespace = stringAt(md, "namespace");
  e.pod.Name = stringAt(md, "name");
  // Who owns it and since when: a moved pod's record looks for its real replacement by these.
  e.pod.UID = stringAt(md, "uid");
  if (const auto* owners = md ? md->if_contains("ownerReferences") : nullptr; owners && owners->is_array()) {
    for (const auto& ref : owners->as_array()) {
      if (ref.is_object()) e.pod.Owners.push_back({stringAt(&ref.as_object(), "kind"), stringAt(&ref.as_object(), "uid")});
    }
  }
  if (auto created = stringAt(md, "creationTimestamp"); !created.empty()) e.pod.Created = parseObjectTime(created);
  e.pod.NodeName = stringAt(objectAt(*obj, "spec"), "nodeName");
  e.pod.Phase = stringAt(objectAt(*obj, "status"), "phase");
  return e;
}

Result<void> watchAllPods(const Clientset& client, const std::string& resourceVersion, int timeoutSeconds,
                          const std::function<bool(PodWatchEvent&&)>& each) {
  ApiRequest req{.path = fmt::format("/api/v1/pods?watch=true&allowWatchBookmarks=true&resourceVersion={}&timeoutSeconds={}",
                                     percentEncodeComponent(resourceVersion), timeoutSeconds),
                 .verb = "watch",
                 .resource = "pods",
                 .maxBodyBytes = maxListAnswerBytes};
  std::string partial;  // an event line not yet complete
  bool stopped = false;
  auto r = perform(*client.transport, req, [&](std::string_view chunk) -> Result<void> {
    size_t start = 0;
    for (;;) {
      size_t nl = chunk.find('\n', start);
      if (nl == std::string_view::npos) break;
      partial.append(chunk.substr(start, nl - start));
      start = nl + 1;
      if (partial.find_first_not_of(" \r\t") == std::string::npos) {
        partial.clear();
        continue;
      }
      auto e = decodeWatchLine(partial);
      partial.clear();
      if (!e) return std::unexpected(e.error());
      if (!each(std::move(*e))) {
        stopped = true;
        return fail("watch stopped");
      }
    }
    partial.append(chunk.substr(start));
    // One event is one pod: a line this long is no event of ours.
    if (partial.size() > (16u << 20)) return fail("watch event longer than 16 MiB");
    return {};
  });
  if (stopped) return {};
  if (!r) return r;
  if (partial.find_first_not_of(" \r\t") != std::string::npos) {
    auto e = decodeWatchLine(partial);  // the server may leave out the last newline
    if (!e) return std::unexpected(e.error());
    each(std::move(*e));
  }
  return {};
}

}  // namespace evenkeel
