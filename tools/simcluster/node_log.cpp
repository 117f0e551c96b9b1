// The cluster's log of node changes and the watch frames made from it, as pod_log.cpp's for pods.
#include <fmt/format.h>

#include "simcluster/state.hpp"

namespace simcluster {

void Cluster::recordNode(const char* type, SimNode& n) {
  n.resourceVersion = ++nodeRV;
  nodeLog.push_back({nodeRV, type, n});
  while (nodeLog.size() > podLogLimit) {
    nodeLogFloor = nodeLog.front().rv;
    nodeLog.pop_front();
  }
  nodeChanged.notify_all();
}

Cluster::WatchFrom Cluster::nodeWatchFrames(uint64_t rv, std::vector<std::string>& frames, uint64_t& reached) const {
  std::lock_guard lock(mutex);
  reached = std::max(rv, nodeRV);
  if (rv < nodeLogFloor) return WatchFrom::Expired;
  auto it = std::upper_bound(nodeLog.begin(), nodeLog.end(), rv, [](uint64_t v, const NodeChange& c) { return v < c.rv; });
  for (; it != nodeLog.end(); ++it) {
    frames.push_back(fmt::format(R"({{"type":"{}","object":{{"kind":"Node","apiVersion":"v1",{}}}{})", it->type,
                                 nodeJsonLocked(it->node).substr(1), "\n"));
  }
  return WatchFrom::Ok;
}

uint64_t Cluster::nodeResourceVersion() const {
  std::lock_guard lock(mutex);
  return nodeRV;
}

void Cluster::waitForNodeChange(uint64_t rv, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex);
  nodeChanged.wait_for(lock, timeout, [&] { return nodeRV > rv || stopping; });
}

void Cluster::compactNodeLog() {
  std::lock_guard lock(mutex);
  nodeLog.clear();
  nodeLogFloor = nodeRV;
}

}  // namespace simcluster
