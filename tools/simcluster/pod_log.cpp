// The cluster's log of pod changes and the watch frames made from it.
#include <fmt/format.h>

#include "simcluster/state.hpp"

namespace simcluster {

// Takes no lock, so the caller must already hold the cluster's mutex. The version is raised and
// stamped on the pod before the change is logged.
void Cluster::recordPod(const char* type, SimPod& p) {
  p.resourceVersion = ++podRV;
  podLog.push_back({podRV, type, p});
  while (podLog.size() > podLogLimit) {
    // The floor is the newest version dropped. With a limit of 2, logging 5, 6 and 7 drops 5: a
    // watch from 5 still gets 6 and 7, one from 4 is expired.
    podLogFloor = podLog.front().rv;
    podLog.pop_front();
  }
  podChanged.notify_all();
}

Cluster::WatchFrom Cluster::podWatchFrames(uint64_t rv, std::vector<std::string>& frames, uint64_t& reached) const {
  std::lock_guard lock(mutex);
  reached = std::max(rv, podRV);
  if (rv < podLogFloor) return WatchFrom::Expired;
  // The log is in version order: skip to the first change after `rv`.
  auto it = std::upper_bound(podLog.begin(), podLog.end(), rv, [](uint64_t v, const PodChange& c) { return v < c.rv; });
  for (; it != podLog.end(); ++it) {
    // The pod's JSON loses its opening brace so that kind and apiVersion can lead the same object;
    // its own closing brace still ends that object.
    frames.push_back(fmt::format(R"({{"type":"{}","object":{{"kind":"Pod","apiVersion":"v1",{}}}{})", it->type,
                                 podJson(it->pod).substr(1), "\n"));
  }
  return WatchFrom::Ok;
}

uint64_t Cluster::podResourceVersion() const {
  std::lock_guard lock(mutex);
  return podRV;
}

void Cluster::waitForPodChange(uint64_t rv, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex);
  podChanged.wait_for(lock, timeout, [&] { return podRV > rv || stopping; });
}

void Cluster::compactPodLog() {
  std::lock_guard lock(mutex);
  podLog.clear();
  // Every watch from an older version now expires, while one from exactly this version goes on.
  podLogFloor = podRV;
}

void Cluster::setPodLogLimit(size_t n) {
  std::lock_guard lock(mutex);
  podLogLimit = std::max<size_t>(n, 1);
  while (podLog.size() > podLogLimit) {
    podLogFloor = podLog.front().rv;
    podLog.pop_front();
  }
}

}  // namespace simcluster
