// The core API group: nodes (list, watch, read, update) and pods (list, optionally by namespace and by
// node through a field selector; delete).
#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>

#include "text/json_string.hpp"
#include "simcluster/routes.hpp"

namespace simcluster {

using evenkeel::jsonString;

namespace {

Answer updateNode(Cluster& c, const Request& r) {
  const std::string& name = r.parts[3];
  std::string out;
  switch (c.updateNode(name, r.body, out)) {
    case Cluster::UpdateResult::Ok: return {200, out};
    case Cluster::UpdateResult::NotFound: return notFound("nodes", name);
    case Cluster::UpdateResult::BadBody: return badRequest("the body of the request was in an unknown format");
    case Cluster::UpdateResult::Conflict:
      return {409, statusBody(409, "Conflict",
                              fmt::format("Operation cannot be fulfilled on nodes \"{}\": the object has been modified; please "
                                          "apply your changes to the latest version and try again",
                                          name),
                              fmt::format(R"({{"name":{},"kind":"nodes"}})", jsonString(name)))};
  }
  return {500, statusBody(500, "InternalError", "unknown update result")};
}

// What a watch of one kind of object reads from the cluster.
struct WatchedKind {
  const char* kind;  // of the bookmark's object
  Cluster::WatchFrom (Cluster::*frames)(uint64_t, std::vector<std::string>&, uint64_t&) const;
  uint64_t (Cluster::*version)() const;
  void (Cluster::*wait)(uint64_t, std::chrono::milliseconds) const;
};
constexpr WatchedKind podKind{"Pod", &Cluster::podWatchFrames, &Cluster::podResourceVersion, &Cluster::waitForPodChange};
constexpr WatchedKind nodeKind{"Node", &Cluster::nodeWatchFrames, &Cluster::nodeResourceVersion, &Cluster::waitForNodeChange};

// A watch of all pods or nodes from `resourceVersion`: the changes since, then each as it comes, with a
// bookmark every second when asked, for `timeoutSeconds` (at most 30 minutes). A version whose
// changes are no longer kept gets one ERROR event with a 410 Status, as the API server sends.
Answer watchAll(Cluster& c, const Request& r, const WatchedKind& w) {
  auto first = [&](std::string_view key) {
    auto v = queryValues(r.query, key);
    return v.empty() || !v.back() ? std::string() : *v.back();
  };
  std::string rvText = first("resourceVersion");
  uint64_t from = (c.*w.version)();
  if (!rvText.empty() && rvText != "0") {
    auto [end, ec] = std::from_chars(rvText.data(), rvText.data() + rvText.size(), from);
    if (ec != std::errc() || end != rvText.data() + rvText.size()) return badRequest(fmt::format("invalid resourceVersion \"{}\"", rvText));
  }
  bool bookmarks = first("allowWatchBookmarks") == "true";
  int timeout = 1800;
  if (auto t = first("timeoutSeconds"); !t.empty()) timeout = std::clamp(std::atoi(t.c_str()), 1, 1800);
  Answer a;
  a.stream = [&c, from, bookmarks, timeout, w](const Answer::Writer& write, const std::atomic<bool>& stopping) {
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::seconds(timeout);
    auto nextBookmark = clock::now() + std::chrono::seconds(1);
    uint64_t at = from;
    while (!stopping && clock::now() < end) {
      std::vector<std::string> frames;
      if ((c.*w.frames)(at, frames, at) == Cluster::WatchFrom::Expired) {
        write(fmt::format(R"({{"type":"ERROR","object":{}}})"
                          "\n",
                          statusBody(410, "Expired", fmt::format("too old resource version: {} ({})", from, at))));
        return;
      }
      for (const auto& f : frames)
        if (!write(f)) return;
      if (bookmarks && clock::now() >= nextBookmark) {
        if (!write(fmt::format(R"({{"type":"BOOKMARK","object":{{"kind":"{}","apiVersion":"v1","metadata":{{"resourceVersion":"{}"}}}}}})"
                               "\n",
                               w.kind, at)))
          return;
        nextBookmark = clock::now() + std::chrono::seconds(1);
      }
      (c.*w.wait)(at, std::chrono::milliseconds(100));
    }
  };
  return a;
}

bool isWatch(const Request& r) {
  for (const auto& w : queryValues(r.query, "watch")) {
    if (w && (*w == "true" || *w == "1")) return true;
  }
  return false;
}

Answer listNodes(Cluster& c, const Request& r) {
  if (isWatch(r)) return watchAll(c, r, nodeKind);
  return Answer{.shared = c.nodeListBytes()};
}

// Only the field selector the service uses, spec.nodeName=..., is supported; the last one given wins.
Answer listPods(Cluster& c, const Request& r) {
  if (isWatch(r)) return watchAll(c, r, podKind);
  std::string ns = r.parts.size() == 5 ? r.parts[3] : "";
  std::string nodeName;
  for (const auto& sel : queryValues(r.query, "fieldSelector")) {
    if (!sel) return badRequest("invalid fieldSelector");
    if (sel->starts_with("spec.nodeName=")) {
      nodeName = sel->substr(14);
    } else if (!sel->empty()) {
      return badRequest(fmt::format("field label not supported: {}", sel->substr(0, sel->find_first_of("=!"))));
    }
  }
  return {.shared = c.podListBytes(ns, nodeName)};
}

// DeleteOptions may carry preconditions.uid: a pod of another uid under the name is kept.
Answer deletePod(Cluster& c, const Request& r) {
  auto options = readDeleteOptions(r.body);
  const std::string& uid = options.uid;
  std::string other;
  auto gone = c.deletePod(r.parts[3], r.parts[5], uid, &other, options.grace);
  if (gone) return Answer{200, *gone};
  if (other.empty()) return notFound("pods", r.parts[5]);
  return Answer{409, statusBody(409, "Conflict",
                                fmt::format("Precondition failed: UID in precondition: {}, UID in object meta: {}", uid, other))};
}

}  // namespace

std::vector<Route> coreRoutes() {
  return {
      {"GET", "/api/v1/nodes", listNodes},
      {"GET", "/api/v1/nodes/*",
       [](Cluster& c, const Request& r) {
         auto n = c.nodeJson(r.parts[3]);
         return n ? Answer{200, *n} : notFound("nodes", r.parts[3]);
       }},
      {"PUT", "/api/v1/nodes/*", updateNode},
      {"GET", "/api/v1/pods", listPods},
      {"GET", "/api/v1/namespaces/*/pods", listPods},
      {"DELETE", "/api/v1/namespaces/*/pods/*", deletePod},
  };
}

}  // namespace simcluster
