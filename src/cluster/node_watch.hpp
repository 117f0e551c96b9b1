// Listing and watching all nodes, as the nodes view needs them: a list that also gives its
// resourceVersion, and a watch from a resourceVersion whose events are handed over one by one.
// Both keep what the pass's node list keeps (name, capacity and allocatable, unschedulable, the
// cordon and taint marks, taints, and with `labels` the labels), decoded by the node list's own
// decoder. Safe to call from any thread (the calls share only the transport, which is).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cluster/api.hpp"
#include "cluster/pod_watch.hpp"

namespace evenkeel {

struct NodeList {
  std::vector<NodeAmounts> items;
  std::vector<ObjectLabels> labels;  // with `labels`: one per item, in item order
  std::string resourceVersion;
};

Result<NodeList> listAllNodes(const Clientset& client, bool labels);

struct NodeWatchEvent {
  using Type = PodWatchEvent::Type;
  Type type = Type::Bookmark;
  NodeAmounts node;             // Added, Modified, Deleted
  ObjectLabels labels;          // with `labels`
  std::string resourceVersion;  // of the object (the bookmark's too); empty for an error
  int code = 0;                 // Error: the Status code (410 when the version is too old)
  std::string message;          // Error: the Status message
};

// Watches all nodes from `resourceVersion`, with bookmarks, for at most `timeoutSeconds`, as
// watchAllPods does for pods.
Result<void> watchAllNodes(const Clientset& client, const std::string& resourceVersion, int timeoutSeconds, bool labels,
                           const std::function<bool(NodeWatchEvent&&)>& each);

// One watch line (without its newline) as an event; for tests and fuzzing.
Result<NodeWatchEvent> decodeNodeWatchLine(std::string_view line, bool labels);

}  // namespace evenkeel
