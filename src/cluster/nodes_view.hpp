// A view of the cluster's nodes kept by one list and then a watch (NODE_VIEW=watch), so that a
// pass reads the nodes without listing them: the same records, in the same name order, as
// listNodes(client, true, labels) gives. A dropped watch resumes from the last resourceVersion
// seen; a 410 (the version is gone) lists again. A failure (a list or watch refused, an ERROR
// event, a watch that ends within a second with no event, more nodes than the cap) starts an
// episode: one log line tells it, the view hands out nothing (the pass lists, as without the
// view) and each retry waits longer (0.8 s doubling to 30 s, with jitter); the first event or a
// watch that ran its course ends it, with one more line.
// Threading: run() occupies one thread until stop(); every other member may be called from any
// thread at once. Memory: at most maxNodes nodes, each what the node list keeps of it: 248 B a
// node without taints, 438 B with two labels kept (measured at 5,000 nodes by bench_node_view);
// each taint and label adds its strings.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cluster/api.hpp"
#include "cluster/list_decoders.hpp"
#include "cluster/node_watch.hpp"
#include "cluster/pods_view.hpp"

namespace evenkeel {

struct NodesViewOptions {
  bool labels = false;           // keep each node's labels (NODE_SELECTOR reads them)
  int watchTimeoutSeconds = 30;  // below the transport's stall limit, so a quiet watch is not cut
  std::chrono::milliseconds backoffInitial{800}, backoffMax{30'000};
  std::chrono::milliseconds shortWatch{1000};  // a watch ended sooner with no event is a failure
  size_t maxNodes = maxNodeItems;
};

using NodesViewStats = PodsViewStats;  // the same counts: lists, watches, expiries, events, failures

class NodesView {
 public:
  explicit NodesView(Clientset clientset, NodesViewOptions options = {});

  void run();
  void stop();

  // The nodes by name, and with `labels` (given only when the view keeps them) their labels, one
  // entry per node; nothing before the first listing or while the view is failing.
  std::optional<std::vector<NodeAmounts>> Nodes(std::vector<ObjectLabels>* labels = nullptr) const;
  NodesViewStats Stats() const;
  size_t Size() const;
  size_t StateBytes() const;  // what the kept nodes take in memory, strings and map nodes included

  // For tests and the loops: a listing replaces the view; one event is applied as the watch
  // would (false when an added node would take the view past its cap: it is left out).
  void Replace(NodeList&& list);
  bool Apply(NodeWatchEvent&& e);

 private:
  struct Entry {
    NodeAmounts node;
    ObjectLabels labels;
  };
  std::optional<Error> listAll();
  std::optional<Error> watchOnce(bool& needList);
  void failed(const Error& cause);
  void healthy();

  Clientset clientset;
  const NodesViewOptions options;
  std::atomic<bool> stopping{false};
  mutable std::mutex mu;
  std::map<std::string, Entry, std::less<>> nodes;
  bool listed = false;
  bool episode = false;  // failing since the last success
  NodesViewStats stats;
};

// The pass's node list: the view's nodes when it has them, else a list as without it.
Result<std::vector<NodeAmounts>> viewedOrListedNodes(const NodesView* view, const Clientset& client,
                                                     std::vector<ObjectLabels>* labels);

}  // namespace evenkeel
