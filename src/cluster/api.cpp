#include "cluster/api.hpp"

#include "cluster/list_decoders.hpp"
#include "json_stream/decode_workers.hpp"
#include "text/percent_coding.hpp"

namespace evenkeel {

namespace {

// Streams a list body through a decoder, decoding on a worker while bytes arrive when one is free.
Result<void> streamList(Transport& t, DecodeWorkers* workers, const ApiRequest& req, PathVisitor& visitor, const bool& cut) {
  Decode decode(workers, visitor);
  auto r = perform(t, req, [&](std::string_view chunk) { return decode.push(chunk); });
  auto decoded = decode.finish();
  if (cut) logCut(req, (!r ? r.error() : decoded.error()).Message);
  if (!r) return r;
  return decoded;
}

template <typename Client>
Result<std::vector<NodeAmounts>> listAmounts(const Client& client, const ApiRequest& req, const char* prefix,
                                             const char* allocatablePrefix = "",
                                             std::vector<ObjectLabels>* labels = nullptr) {
  NodeAmountsDecoder decoder(prefix, maxNodeItems, allocatablePrefix, labels != nullptr);
  auto r = streamList(*client.transport, client.decoders.get(), req, decoder, decoder.cut);
  if (!r) return std::unexpected(r.error());
  if (labels) *labels = std::move(decoder.itemLabels);
  return std::move(decoder.items);
}

}  // namespace

// Two decoding threads for the core API (a pass and a web view may list at once), one for the
// metrics API (only the pass lists there); a call finding them busy decodes on its own thread.
Result<Clientset> newClientset(const InClusterConfig& cfg, TransportOptions options) {
  return Clientset{newTransport(cfg, options), std::make_shared<DecodeWorkers>(2)};
}

Result<MetricsClient> newMetricsClient(const InClusterConfig& cfg, TransportOptions options) {
  return MetricsClient{newTransport(cfg, options), std::make_shared<DecodeWorkers>(1)};
}

Result<std::vector<NodeAmounts>> listNodeMetrics(const MetricsClient& client) {
  ApiRequest req{.path = "/apis/metrics.k8s.io/v1beta1/nodes", .verb = "get", .resource = "nodes.metrics.k8s.io",
                 .maxBodyBytes = maxNodeMetricsListAnswerBytes};
  return listAmounts(client, req, nodeUsagePrefix);
}

Result<std::vector<NodeAmounts>> listNodes(const Clientset& client, bool withAllocatable,
                                           std::vector<ObjectLabels>* labels) {
  ApiRequest req{.path = "/api/v1/nodes", .verb = "get", .resource = "nodes", .maxBodyBytes = maxNodeListAnswerBytes};
  return listAmounts(client, req, nodeCapacityPrefix, withAllocatable ? nodeAllocatablePrefix : "", labels);
}

Result<void> forEachPod(const Clientset& client, const PodQuery& query, const std::function<void(Pod&&)>& each) {
  ApiRequest req{.verb = "get", .resource = "pods", .maxBodyBytes = maxListAnswerBytes};
  req.path = query.Namespace.empty() ? "/api/v1/pods"
                                     : "/api/v1/namespaces/" + percentEncodeComponent(query.Namespace) + "/pods";
  if (!query.NodeName.empty()) req.path += "?fieldSelector=" + percentEncodeComponent("spec.nodeName=" + query.NodeName);
  PodDecoder decoder(each, maxPodItems, query.Requests, query.Scope, query.Labels, query.Tolerations);
  return streamList(*client.transport, client.decoders.get(), req, decoder, decoder.cut);
}

Result<std::vector<Pod>> listPods(const Clientset& client, const PodQuery& query) {
  std::vector<Pod> pods;
  auto r = forEachPod(client, query, [&](Pod&& p) { pods.push_back(std::move(p)); });
  if (!r) return std::unexpected(r.error());
  return pods;
}

}  // namespace evenkeel
