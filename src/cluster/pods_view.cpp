#include "cluster/pods_view.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <thread>

#include "text/json_string.hpp"

namespace evenkeel {

namespace {

std::string keyOf(const Pod& p) { return p.Namespace + "/" + p.Name; }

}  // namespace

uint64_t podUIDHash(std::string_view uid) {
  // FNV-1a; 0 is kept for "no owner".
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : uid) h = (h ^ c) * 1099511628211ull;
  return h == 0 ? 1 : h;
}

PodsView::Entry PodsView::entryOf(Pod&& p) {
  return Entry{std::move(p.NodeName), std::move(p.Phase), podUIDHash(p.UID),
               p.Owners.empty() ? 0 : podUIDHash(p.Owners.front().UID), p.Created};
}

PodsView::PodsView(Clientset clientset, PodsViewOptions options) : clientset(std::move(clientset)), options(options) {}

void PodsView::stop() { stopping = true; }

void PodsView::setState(std::string s, std::string e) {
  if (s == state && e == error) return;
  state = std::move(s);
  error = std::move(e);
  ++version;  // the rendered answers carry the state
}

void PodsView::Apply(const PodWatchEvent& e) {
  using T = PodWatchEvent::Type;
  std::lock_guard lock(mu);
  if (!e.resourceVersion.empty()) stats.ResourceVersion = e.resourceVersion;
  setState("synced", "");
  if (e.type == T::Bookmark || e.type == T::Error) return;
  ++stats.Events;
  ++version;
  std::string key = keyOf(e.pod);
  auto it = pods.find(key);
  if (it != pods.end()) {
    if (!it->second.Node.empty() && --counts[it->second.Node] == 0) counts.erase(it->second.Node);
    if (e.type == T::Deleted) {
      pods.erase(it);
      return;
    }
    it->second = entryOf(Pod(e.pod));
  } else {
    if (e.type == T::Deleted) return;
    it = pods.emplace(std::move(key), entryOf(Pod(e.pod))).first;
  }
  if (!it->second.Node.empty()) ++counts[it->second.Node];
}

bool PodsView::listAll() {
  std::unordered_map<std::string, Entry> fresh;
  std::unordered_map<std::string, int64_t> freshCounts;
  auto rv = listAllPods(clientset, [&](Pod&& p) {
    if (!p.NodeName.empty()) ++freshCounts[p.NodeName];
    std::string key = keyOf(p);
    fresh.insert_or_assign(std::move(key), entryOf(std::move(p)));
  });
  std::lock_guard lock(mu);
  ++stats.Lists;
  if (!rv) {
    setState("failing", rv.error().Message);
    return false;
  }
  pods = std::move(fresh);
  counts = std::move(freshCounts);
  listed = true;
  stats.ResourceVersion = *rv;
  setState("synced", "");
  ++version;
  return true;
}

void PodsView::run() {
  bool needList = true;
  while (!stopping) {
    if (needList) {
      if (!listAll()) {
        std::this_thread::sleep_for(options.retryPause);
        continue;
      }
      needList = false;
    }
    std::string from;
    {
      std::lock_guard lock(mu);
      from = stats.ResourceVersion;
      ++stats.Watches;
    }
    bool expired = false;
    auto r = watchAllPods(clientset, from, options.watchTimeoutSeconds, [&](PodWatchEvent&& e) {
      if (e.type == PodWatchEvent::Type::Error) {
        expired = e.code == 410;
        if (!expired) {
          std::lock_guard lock(mu);
          setState("failing", e.message);
        }
        return false;
      }
      Apply(e);
      return !stopping.load();
    });
    if (!r && r.error().HTTPStatus == 410) expired = true;
    if (expired) {
      // Our version is older than the server keeps: start over from a fresh list.
      std::lock_guard lock(mu);
      ++stats.Expired;
      needList = true;
      continue;
    }
    if (!r) {
      {
        std::lock_guard lock(mu);
        setState("failing", r.error().Message);
      }
      std::this_thread::sleep_for(options.retryPause);
    } else {
      std::lock_guard lock(mu);
      setState("synced", "");  // the server ended the watch as asked: nothing was missed
    }
  }
}

std::pair<std::string, std::string> PodsView::State() const {
  std::lock_guard lock(mu);
  return {state, error};
}

PodsViewStats PodsView::Stats() const {
  std::lock_guard lock(mu);
  return stats;
}

std::string PodsView::header() const {
  std::string out = "{\"state\":";
  appendJsonString(out, state);
  if (!error.empty()) {
    out += ",\"error\":";
    appendJsonString(out, error);
  }
  return out;
}

std::shared_ptr<const RenderedBody> PodsView::CountsJson() const {
  std::lock_guard lock(mu);
  if (countsRendered && countsAt == version) return countsRendered;
  std::map<std::string_view, int64_t> sorted(counts.begin(), counts.end());
  auto body = std::make_shared<RenderedBody>();
  body->Json = header() + ",\"counts\":{";
  bool first = true;
  for (const auto& [node, n] : sorted) {
    if (!first) body->Json.push_back(',');
    first = false;
    appendJsonString(body->Json, node);
    fmt::format_to(std::back_inserter(body->Json), ":{}", n);
  }
  body->Json += "}}";
  countsRendered = body;
  countsAt = version;
  return body;
}

std::shared_ptr<const RenderedBody> PodsView::PodsJson() const {
  std::lock_guard lock(mu);
  if (podsRendered && podsAt == version) return podsRendered;
  std::map<std::string_view, std::vector<std::string_view>> byNode;
  for (const auto& [key, e] : pods) {
    if (!e.Node.empty()) byNode[e.Node].push_back(std::string_view(key).substr(key.find('/') + 1));
  }
  auto body = std::make_shared<RenderedBody>();
  body->Json = header() + ",\"nodes\":{";
  bool first = true;
  for (auto& [node, names] : byNode) {
    std::sort(names.begin(), names.end());
    if (!first) body->Json.push_back(',');
    first = false;
    appendJsonString(body->Json, node);
    body->Json += ":[";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) body->Json.push_back(',');
      appendJsonString(body->Json, names[i]);
    }
    body->Json.push_back(']');
  }
  body->Json += "}}";
  podsRendered = body;
  podsAt = version;
  return body;
}

std::optional<std::vector<PodBrief>> PodsView::PodsOn(const std::string& node) const {
  std::lock_guard lock(mu);
  if (!listed) return std::nullopt;
  std::vector<PodBrief> out;
  for (const auto& [key, e] : pods) {
    if (e.Node != node) continue;
    size_t slash = key.find('/');
    out.push_back({key.substr(0, slash), key.substr(slash + 1), e.Phase});
  }
  std::sort(out.begin(), out.end(), [](const PodBrief& a, const PodBrief& b) {
    return std::tie(a.Namespace, a.Name) < std::tie(b.Namespace, b.Name);
  });
  return out;
}

std::optional<std::vector<OwnedPod>> PodsView::PodsOwnedBy(const std::string& ownerUID) const {
  const uint64_t owner = podUIDHash(ownerUID);
  std::lock_guard lock(mu);
  if (!listed) return std::nullopt;
  std::vector<OwnedPod> out;
  for (const auto& [key, e] : pods) {
    if (e.OwnerHash != owner) continue;
    size_t slash = key.find('/');
    out.push_back({key.substr(0, slash), key.substr(slash + 1), e.Node, e.Phase, e.UIDHash, e.Created});
  }
  return out;
}

}  // namespace evenkeel
