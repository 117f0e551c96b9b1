// The operations the service uses on the Kubernetes API, over two clients built from one
// in-cluster configuration, returning the records of cluster/records.hpp. Lists are decoded
// while they stream in and keep only those fields. All calls are safe to make from several
// threads at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cluster/incluster.hpp"
#include "cluster/records.hpp"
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

// Which pods a pod listing asks for: every namespace unless Namespace is set; only those on
// NodeName (a field selector) when it is set.
struct PodQuery {
  std::string Namespace;
  std::string NodeName;
  bool Requests = false;  // also decode the containers' resource requests
  bool Scope = false;     // also decode the priority and the move annotation
  bool Labels = false;    // also decode the labels
  bool Tolerations = false;  // also decode spec.tolerations
};

Result<std::vector<NodeAmounts>> listNodeMetrics(const MetricsClient& client);  // usage of each node
// status.capacity of each node, and status.allocatable when asked (target fit: decoding it costs
// as much again for nodes with long quantities).
// With `labels` (NODE_SELECTOR), also each node's labels, one entry per node.
Result<std::vector<NodeAmounts>> listNodes(const Clientset& client, bool withAllocatable = false,
                                           std::vector<ObjectLabels>* labels = nullptr);
Result<void> forEachPod(const Clientset& client, const PodQuery& query, const std::function<void(Pod&&)>& each);
Result<std::vector<Pod>> listPods(const Clientset& client, const PodQuery& query);
// Deletes with gracePeriodSeconds 0 and, when `uid` is given, the precondition that the pod
// under that name still has it (a retry must not delete a replacement that took the name).
// With the uid, a delete whose answer was lost is sent again, and finding the pod gone then
// means the first one took effect: success.
Result<void> deletePod(const Clientset& client, const std::string& ns, const std::string& name,
                       const std::string& uid = "");

}  // namespace evenkeel
