// A node read whole and written back whole, as the API expects of an update: what cordoning
// needs. Safe to call from several threads at once, like every call of the client.
#pragma once

#include <boost/json/value.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "cluster/api.hpp"
#include "error.hpp"

namespace evenkeel {

// A node as read, kept whole so that an update writes back everything it did not change.
struct Node {
  boost::json::value Object;
  std::string Name;
  bool Unschedulable = false;
  std::string CordonedBy;  // the cordon mark's value, when the node carries one
};

// Limits of one call: an overall time limit, and one for all its Retry-After waits (each logged).
struct NodeCallLimits {
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::chrono::milliseconds> retryWaitBudget;
};

// The node is read into a tree of at most maxObjectTreeBytes (json_stream/bounded_tree.hpp).
Result<Node> getNode(const Clientset& client, const std::string& name, const NodeCallLimits& limits = {});
// Writes the node back with spec.unschedulable set to `unschedulable`, all else as read. A
// cordon with a `marker` also puts the cordon mark (cordonMarkKey) with that value on the
// node; an uncordon takes any cordon mark off.
Result<void> updateNode(const Clientset& client, const Node& node, bool unschedulable, const std::string& marker = "",
                        const NodeCallLimits& limits = {});

}  // namespace evenkeel
