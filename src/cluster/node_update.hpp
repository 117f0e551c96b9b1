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
};

Result<Node> getNode(const Clientset& client, const std::string& name,
                     std::optional<std::chrono::milliseconds> timeout = std::nullopt);
// Writes the node back with spec.unschedulable set to `unschedulable`, all else as read.
Result<void> updateNode(const Clientset& client, const Node& node, bool unschedulable,
                        std::optional<std::chrono::milliseconds> timeout = std::nullopt);

}  // namespace evenkeel
