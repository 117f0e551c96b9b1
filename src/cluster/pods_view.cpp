#include "cluster/pods_view.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <thread>

#include "cluster/list_watch_loop.hpp"
#include "log.hpp"
#include "metrics/service_metrics.hpp"

namespace evenkeel {

namespace {

std::string keyOf(const Pod& p) { return p.Namespace + "/" + p.Name; }

// Longer than Kubernetes lets them be (a namespace is a DNS label, a name and a node name DNS
// subdomains): the API never sends such a pod, and keeping it would let one pod cost kilobytes.
std::optional<Error> unlikePod(const Pod& p) {
  if (p.Namespace.size() <= 63 && p.Name.size() <= 253 && p.NodeName.size() <= 253 && p.Phase.size() <= 32) return {};
  return Error{"a pod's namespace, name, node or phase is longer than Kubernetes allows"};
}

std::string tooManyPods(size_t limit) { return fmt::format("the view would hold more than {} pods", limit); }

}  // namespace

uint64_t podUIDHash(std::string_view uid) {
  // FNV-1a; 0 is kept for "no owner".
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : uid) h = (h ^ c) * 1099511628211ull;
  return h == 0 ? 1 : h;
}

void PodsView::identify(Entry& entry, const Pod& p, PhaseSet& kinds) {
  entry.UIDHash = podUIDHash(p.UID);
  entry.OwnerHash = p.Owners.empty() ? 0 : podUIDHash(p.Owners.front().UID);
  entry.Created = p.Created;
  entry.OwnerKind = p.Owners.empty() ? nullptr : phaseOf(kinds, p.Owners.front().Kind);
  entry.DaemonSet = std::ranges::any_of(p.Owners, [](const OwnerReference& o) { return o.Kind == "DaemonSet"; });
  entry.HostPath = p.HostPath;
  entry.Terminating = p.Terminating;
  entry.RequestCPUMilli = p.RequestCPUMilli;
  entry.RequestMemoryBytes = p.RequestMemoryBytes;
}

bool PodsView::ForEachPod(const std::function<void(const PodFacts&)>& each) const {
  static const std::string none;
  std::lock_guard lock(mu);
  if (!listed) return false;
  for (const auto& [key, e] : pods) {
    std::string_view k = key;
    size_t slash = k.find('/');
    each(PodFacts{.Namespace = k.substr(0, slash),
                  .Name = k.substr(slash + 1),
                  .Node = e.Node ? *e.Node : none,
                  .Phase = e.Phase ? *e.Phase : none,
                  .OwnerKind = e.OwnerKind ? *e.OwnerKind : none,
                  .OwnerHash = e.OwnerHash,
                  .DaemonSet = e.DaemonSet,
                  .HostPath = e.HostPath,
                  .Terminating = e.Terminating,
                  .Created = e.Created,
                  .RequestCPUMilli = e.RequestCPUMilli,
                  .RequestMemoryBytes = e.RequestMemoryBytes});
  }
  return true;
}

size_t PodsView::Size() const {
  std::lock_guard lock(mu);
  return pods.size();
}

PodsView::PodsView(Clientset clientset, PodsViewOptions options) : clientset(std::move(clientset)), options(options) {}

void PodsView::stop() { stopping = true; }

void PodsView::setState(std::string s, std::string e) {
  if (s == state && e == error) return;
  state = std::move(s);
  error = std::move(e);
  ++version;  // the rendered answers carry the state
}

const std::string* PodsView::phaseOf(PhaseSet& phases, const std::string& phase) {
  static const std::string unknown = "Unknown";
  if (phases.size() >= 16 && !phases.contains(phase)) return &unknown;  // not a phase Kubernetes has
  return &*phases.insert(phase).first;
}

const std::string* PodsView::countOn(CountMap& counts, const std::string& node) {
  if (node.empty()) return nullptr;
  auto it = counts.try_emplace(node, 0).first;
  ++it->second;
  return &it->first;
}

void PodsView::uncount(CountMap& counts, const std::string* node) {
  if (!node) return;
  auto it = counts.find(*node);
  if (--it->second == 0) counts.erase(it);
}

bool PodsView::Apply(const PodWatchEvent& e) {
  using T = PodWatchEvent::Type;
  std::lock_guard lock(mu);
  if (!e.resourceVersion.empty()) stats.ResourceVersion = e.resourceVersion;
  if (!episode) setState("synced", "");
  if (e.type == T::Bookmark || e.type == T::Error) return true;
  std::string key = keyOf(e.pod);
  auto it = pods.find(key);
  if (it == pods.end() && e.type != T::Deleted && pods.size() >= options.maxPods) return false;
  ++stats.Events;
  ++version;
  bool boundAnew = !e.pod.NodeName.empty();
  if (it != pods.end()) {
    boundAnew = boundAnew && (!it->second.Node || *it->second.Node != e.pod.NodeName);
    uncount(counts, it->second.Node);
    if (e.type == T::Deleted) {
      pods.erase(it);
      return true;
    }
    it->second = {countOn(counts, e.pod.NodeName), phaseOf(phases, e.pod.Phase)};
    identify(it->second, e.pod, phases);
  } else if (e.type != T::Deleted) {
    it = pods.emplace(std::move(key), Entry{countOn(counts, e.pod.NodeName), phaseOf(phases, e.pod.Phase)}).first;
    identify(it->second, e.pod, phases);
  } else {
    boundAnew = false;
  }
  if (boundAnew && options.keepBinds) {
    constexpr size_t bindLogSize = 65'536;
    if (binds.size() == bindLogSize) {
      binds.pop_front();
      ++bindsFrom;
    }
    binds.push_back({it->second.OwnerHash, {e.pod.Namespace, e.pod.Name, e.pod.NodeName, it->second.UIDHash}});
    bindsGrew.notify_all();
  }
  return true;
}

uint64_t PodsView::BindCursor() const {
  std::lock_guard lock(mu);
  return bindsFrom + binds.size();
}

std::optional<std::vector<PodsView::Bind>> PodsView::BindsSince(const std::string& ownerUID, uint64_t& cursor,
                                                                std::chrono::steady_clock::time_point until) const {
  const uint64_t owner = podUIDHash(ownerUID);
  std::unique_lock lock(mu);
  if (!options.keepBinds) return std::nullopt;
  bindsGrew.wait_until(lock, until, [&] { return cursor < bindsFrom || cursor < bindsFrom + binds.size(); });
  if (cursor < bindsFrom) {
    cursor = bindsFrom + binds.size();
    return std::nullopt;
  }
  std::vector<Bind> found;
  for (auto i = cursor - bindsFrom; i < binds.size(); ++i) {
    if (binds[i].OwnerHash == owner) found.push_back(binds[i].Pod);
  }
  cursor = bindsFrom + binds.size();
  return found;
}

std::optional<Error> PodsView::listAll() {
  PodMap fresh;
  CountMap freshCounts;
  PhaseSet freshPhases;
  std::optional<Error> refused;
  auto rv = listAllPods(clientset, [&](Pod&& p) {
    if (refused) return;
    if ((refused = unlikePod(p))) return;
    std::string key = keyOf(p);
    if (fresh.size() >= options.maxPods && !fresh.contains(key)) {
      refused = Error{tooManyPods(options.maxPods)};
      return;
    }
    auto& entry = fresh[std::move(key)];
    uncount(freshCounts, entry.Node);
    entry.Node = countOn(freshCounts, p.NodeName);
    entry.Phase = phaseOf(freshPhases, p.Phase);
    identify(entry, p, freshPhases);
  });
  std::lock_guard lock(mu);
  ++stats.Lists;
  if (!rv) return rv.error();
  if (refused) return refused;
  pods = std::move(fresh);  // the three together: a pod's pointers lead into its own maps
  bindsFrom += binds.size() + 1;  // a cursor from before the listing reaches back no more
  binds.clear();
  bindsGrew.notify_all();
  counts = std::move(freshCounts);
  phases = std::move(freshPhases);
  listed = true;
  stats.ResourceVersion = *rv;
  if (!episode) setState("synced", "");
  ++version;
  return {};
}
void PodsView::failed(const Error& cause) {
  std::lock_guard lock(mu);
  ++stats.Failures;
  setState("failing", cause.Message);
  if (episode) return;
  episode = true;
  metrics::recordPodsViewFailing(true);
  logf("Pods view failing, retrying with backoff: {}", cause.Message);
}

void PodsView::healthy() {
  std::lock_guard lock(mu);
  if (!episode) return;
  episode = false;
  setState("synced", "");
  metrics::recordPodsViewFailing(false);
  logf("Pods view synced again");
}

// One watch from the version last seen: the failure that ends it, if any; `needList` when the
// view must be listed again (the version is gone, or a pod was left out).
std::optional<Error> PodsView::watchOnce(bool& needList) {
  return watchOnceFrom(mu, stats, stopping, options.shortWatch, needList, [this] { healthy(); },
                       [&](const std::string& from, WatchEnd& end, const auto& heard) {
                         return watchAllPods(clientset, from, options.watchTimeoutSeconds, [&](PodWatchEvent&& e) {
                           if (e.type == PodWatchEvent::Type::Error) {
                             end.errorEvent(e.code, e.message);
                             return false;
                           }
                           if (!e.pod.Name.empty() && (end.cause = unlikePod(e.pod))) return false;
                           if (!Apply(e)) {
                             end.cause = Error{tooManyPods(options.maxPods)};
                             needList = true;  // the pod left out is not in the view
                             return false;
                           }
                           return heard();
                         });
                       });
}

void PodsView::run() {
  runListWatch(stopping, options.backoffInitial, options.backoffMax,
               {.list = [this] { return listAll(); },
                .watch = [this](bool& needList) { return watchOnce(needList); },
                .failed = [this](const Error& cause) { failed(cause); }});
}

std::pair<std::string, std::string> PodsView::State() const {
  std::lock_guard lock(mu);
  return {state, error};
}

PodsViewStats PodsView::Stats() const {
  std::lock_guard lock(mu);
  return stats;
}

std::shared_ptr<const RenderedBody> PodsView::Counts(std::string (*render)(const PodCounts&)) const {
  std::lock_guard lock(mu);
  if (countsRendered && countsAt == version) return countsRendered;
  PodCounts shown{.State = state, .Error = error};
  shown.ByNode.assign(counts.begin(), counts.end());
  std::sort(shown.ByNode.begin(), shown.ByNode.end());
  auto body = std::make_shared<RenderedBody>();
  body->Json = render(shown);
  countsRendered = body;
  countsAt = version;
  return body;
}

std::shared_ptr<const RenderedBody> PodsView::Names(std::string (*render)(const PodNames&)) const {
  std::lock_guard lock(mu);
  if (podsRendered && podsAt == version) return podsRendered;
  std::map<std::string_view, std::vector<std::string_view>> byNode;
  for (const auto& [key, e] : pods) {
    if (e.Node) byNode[*e.Node].push_back(std::string_view(key).substr(key.find('/') + 1));
  }
  PodNames shown{.State = state, .Error = error};
  shown.ByNode.reserve(byNode.size());
  for (auto& [node, names] : byNode) {
    std::sort(names.begin(), names.end());
    shown.ByNode.emplace_back(node, std::move(names));
  }
  auto body = std::make_shared<RenderedBody>();
  body->Json = render(shown);
  podsRendered = body;
  podsAt = version;
  return body;
}

std::optional<std::vector<PodBrief>> PodsView::PodsOn(const std::string& node) const {
  std::lock_guard lock(mu);
  if (!listed) return std::nullopt;
  std::vector<PodBrief> out;
  for (const auto& [key, e] : pods) {
    if (!e.Node || *e.Node != node) continue;
    size_t slash = key.find('/');
    out.push_back({key.substr(0, slash), key.substr(slash + 1), *e.Phase});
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
    out.push_back({key.substr(0, slash), key.substr(slash + 1), e.Node ? *e.Node : std::string(),
                   e.Phase ? *e.Phase : std::string(), e.UIDHash, e.Created});
  }
  return out;
}

namespace {

bool holdsIgnoringCase(std::string_view text, std::string_view needle) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  auto at = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                        [&](char a, char b) { return lower(a) == lower(b); });
  return at != text.end() || needle.empty();
}

}  // namespace

std::optional<PodsView::Found> PodsView::FindPods(std::string_view needle, size_t limit) const {
  std::lock_guard lock(mu);
  if (!listed) return std::nullopt;
  std::vector<const PodMap::value_type*> hits;
  for (const auto& kv : pods) {
    std::string_view key = kv.first;
    if (holdsIgnoringCase(key.substr(key.find('/') + 1), needle)) hits.push_back(&kv);
  }
  Found out{.Pods = {}, .Matched = hits.size()};
  size_t keep = std::min(limit, hits.size());
  std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(keep), hits.end(),
                    [](auto* a, auto* b) { return a->first < b->first; });
  for (size_t i = 0; i < keep; ++i) {
    const auto& [key, e] = *hits[i];
    size_t slash = key.find('/');
    out.Pods.push_back({key.substr(0, slash), key.substr(slash + 1), e.Node ? *e.Node : std::string(),
                        e.Phase ? *e.Phase : std::string(), 0, std::nullopt});
  }
  return out;
}

}  // namespace evenkeel
