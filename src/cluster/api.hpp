// The operations the service uses on the Kubernetes API, over two clients built from one
// in-cluster configuration, and the records they return. Lists are decoded while they stream
// in and keep only these fields. All calls are safe to make from several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cluster/incluster.hpp"
#include "cluster/transport.hpp"
#include "error.hpp"

namespace evenkeel {

class DecodeWorkers;

// A client made by new... below brings its decoding threads, made then and shared by its copies.
struct Clientset {
  std::shared_ptr<Transport> transport;  // core API
  std::shared_ptr<DecodeWorkers> decoders;
};
struct MetricsClient {
  std::shared_ptr<Transport> transport;  // metrics.k8s.io
  std::shared_ptr<DecodeWorkers> decoders;
};

Result<Clientset> newClientset(const InClusterConfig& cfg, TransportOptions options = {});
Result<MetricsClient> newMetricsClient(const InClusterConfig& cfg, TransportOptions options = {});

// A node's CPU (millicores, rounded up) and memory (bytes, rounded up); a missing key reads 0.
struct NodeAmounts {
  std::string Name;
  int64_t CPUMilli = 0;
  int64_t MemoryBytes = 0;
  bool Unschedulable = false;  // spec.unschedulable of a listed node (cordoned)
  std::string CordonedBy;      // of a listed node: the value of its cordon mark, if any
  int64_t AllocatableCPUMilli = 0;  // node lists only: status.allocatable
  int64_t AllocatableMemoryBytes = 0;
};

// The annotation a cordon placed by the service carries, naming the service that placed it, so
// that a restarted service lifts its own leftover cordons and never another's.
inline constexpr const char* cordonMarkKey = "evenkeel.io/cordoned-by";

struct OwnerReference {
  std::string Kind;
  std::string UID;
};

struct Pod {
  std::string Namespace;
  std::string Name;
  std::string UID;
  std::string NodeName;
  std::string Phase;
  std::vector<OwnerReference> Owners;
  bool HostPath = false;  // some volume has a hostPath source
  std::optional<std::chrono::system_clock::time_point> Created;  // metadata.creationTimestamp
  bool Terminating = false;  // metadata.deletionTimestamp is set: the pod is on its way out
  // What the scheduler reserves for it: the containers' requests summed, or an init
  // container's when larger. Filled only when the query asks for requests.
  int64_t RequestCPUMilli = 0;
  int64_t RequestMemoryBytes = 0;
};

// Which pods a pod listing asks for: every namespace unless Namespace is set; only those on
// NodeName (a field selector) when it is set.
struct PodQuery {
  std::string Namespace;
  std::string NodeName;
  bool Requests = false;  // also decode the containers' resource requests
};

Result<std::vector<NodeAmounts>> listNodeMetrics(const MetricsClient& client);  // usage of each node
// status.capacity of each node, and status.allocatable when asked (target fit: decoding it costs
// as much again for nodes with long quantities).
Result<std::vector<NodeAmounts>> listNodes(const Clientset& client, bool withAllocatable = false);
Result<void> forEachPod(const Clientset& client, const PodQuery& query, const std::function<void(Pod&&)>& each);
Result<std::vector<Pod>> listPods(const Clientset& client, const PodQuery& query);
// Deletes with gracePeriodSeconds 0 and, when `uid` is given, the precondition that the pod
// under that name still has it (a retry must not delete a replacement that took the name).
// With the uid, a delete whose answer was lost is sent again, and finding the pod gone then
// means the first one took effect: success.
Result<void> deletePod(const Clientset& client, const std::string& ns, const std::string& name,
                       const std::string& uid = "");

}  // namespace evenkeel
