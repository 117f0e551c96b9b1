#include "cluster/nodes_view.hpp"

#include <fmt/format.h>

#include "cluster/list_watch_loop.hpp"
#include "log.hpp"

namespace evenkeel {

namespace {

std::string tooManyNodes(size_t limit) { return fmt::format("the view would hold more than {} nodes", limit); }

size_t textBytes(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }  // beyond the small buffer

}  // namespace

NodesView::NodesView(Clientset clientset, NodesViewOptions options) : clientset(std::move(clientset)), options(options) {}

void NodesView::stop() { stopping = true; }

void NodesView::Replace(NodeList&& list) {
  std::map<std::string, Entry, std::less<>> fresh;
  for (size_t i = 0; i < list.items.size(); ++i) {
    std::string name = list.items[i].Name;
    Entry& e = fresh[std::move(name)];
    e.node = std::move(list.items[i]);
    if (options.labels && i < list.labels.size()) e.labels = std::move(list.labels[i]);
  }
  std::lock_guard lock(mu);
  nodes = std::move(fresh);
  listed = true;
  stats.ResourceVersion = std::move(list.resourceVersion);
}

bool NodesView::Apply(NodeWatchEvent&& e) {
  using T = NodeWatchEvent::Type;
  std::lock_guard lock(mu);
  if (!e.resourceVersion.empty()) stats.ResourceVersion = e.resourceVersion;
  if (e.type == T::Bookmark || e.type == T::Error) return true;
  auto it = nodes.find(e.node.Name);
  if (e.type == T::Deleted) {
    if (it != nodes.end()) nodes.erase(it);
    ++stats.Events;
    return true;
  }
  if (it == nodes.end() && nodes.size() >= options.maxNodes) return false;
  ++stats.Events;
  std::string name = e.node.Name;
  Entry& entry = nodes[std::move(name)];
  entry.node = std::move(e.node);
  entry.labels = options.labels ? std::move(e.labels) : ObjectLabels{};
  return true;
}

std::optional<std::vector<NodeAmounts>> NodesView::Nodes(std::vector<ObjectLabels>* labels) const {
  std::lock_guard lock(mu);
  if (!listed || episode || (labels && !options.labels)) return std::nullopt;
  std::vector<NodeAmounts> out;
  out.reserve(nodes.size());
  if (labels) labels->clear();
  for (const auto& [name, e] : nodes) {
    out.push_back(e.node);
    if (labels) labels->push_back(e.labels);
  }
  return out;
}

NodesViewStats NodesView::Stats() const {
  std::lock_guard lock(mu);
  return stats;
}

size_t NodesView::Size() const {
  std::lock_guard lock(mu);
  return nodes.size();
}

size_t NodesView::StateBytes() const {
  constexpr size_t mapNode = 32;  // a red-black tree node's links and colour, before its value
  std::lock_guard lock(mu);
  size_t bytes = 0;
  for (const auto& [name, e] : nodes) {
    bytes += mapNode + sizeof(std::string) + sizeof(Entry) + textBytes(name) + textBytes(e.node.Name) +
             textBytes(e.node.CordonedBy) + textBytes(e.node.TaintedBy);
    bytes += e.node.Taints.capacity() * sizeof(placement::Taint);
    for (const auto& t : e.node.Taints) bytes += textBytes(t.Key) + textBytes(t.Value) + textBytes(t.Effect);
    bytes += e.labels.capacity() * sizeof(ObjectLabels::value_type);
    for (const auto& [k, v] : e.labels) bytes += textBytes(k) + textBytes(v);
  }
  return bytes;
}

std::optional<Error> NodesView::listAll() {
  auto list = listAllNodes(clientset, options.labels);
  {
    std::lock_guard lock(mu);
    ++stats.Lists;
  }
  if (!list) return list.error();
  Replace(std::move(*list));
  return {};
}

void NodesView::failed(const Error& cause) {
  std::lock_guard lock(mu);
  ++stats.Failures;
  if (episode) return;
  episode = true;
  logf("Nodes view failing, retrying with backoff: {}", cause.Message);
}

void NodesView::healthy() {
  std::lock_guard lock(mu);
  if (!episode) return;
  episode = false;
  logf("Nodes view synced again");
}

// One watch from the version last seen: the failure that ends it, if any; `needList` when the
// view must be listed again (the version is gone, or a node was left out).
std::optional<Error> NodesView::watchOnce(bool& needList) {
  return watchOnceFrom(mu, stats, stopping, options.shortWatch, needList, [this] { healthy(); },
                       [&](const std::string& from, WatchEnd& end, const auto& heard) {
                         return watchAllNodes(clientset, from, options.watchTimeoutSeconds, options.labels,
                                              [&](NodeWatchEvent&& e) {
                                                if (e.type == NodeWatchEvent::Type::Error) {
                                                  end.errorEvent(e.code, e.message);
                                                  return false;
                                                }
                                                if (e.node.Name.size() > 253) {
                                                  end.cause = Error{"a node's name is longer than Kubernetes allows"};
                                                  return false;
                                                }
                                                if (!Apply(std::move(e))) {
                                                  end.cause = Error{tooManyNodes(options.maxNodes)};
                                                  needList = true;  // the node left out is not in the view
                                                  return false;
                                                }
                                                return heard();
                                              });
                       });
}

void NodesView::run() {
  runListWatch(stopping, options.backoffInitial, options.backoffMax,
               {.list =
                    [this] {
                      auto cause = listAll();
                      if (!cause) healthy();  // a fresh list is the whole truth again
                      return cause;
                    },
                .watch = [this](bool& needList) { return watchOnce(needList); },
                .failed = [this](const Error& cause) { failed(cause); }});
}

Result<std::vector<NodeAmounts>> viewedOrListedNodes(const NodesView* view, const Clientset& client,
                                                     std::vector<ObjectLabels>* labels) {
  if (view) {
    if (auto nodes = view->Nodes(labels)) return std::move(*nodes);
  }
  return listNodes(client, true, labels);
}

}  // namespace evenkeel
