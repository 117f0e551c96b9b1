#include "cluster/api.hpp"

#include "cluster/list_decoders.hpp"
#include "json_stream/decode_thread.hpp"
#include "text/percent_coding.hpp"

namespace evenkeel {

namespace {

// Streams a list body through a decoder, decoding on a second thread while bytes arrive.
Result<void> streamList(Transport& t, const ApiRequest& req, PathVisitor& visitor) {
  DecodeThread decoder(visitor);
  auto r = perform(t, req, [&](std::string_view chunk) { return decoder.push(chunk); });
  auto decoded = decoder.finish();
  if (!r) return r;
  return decoded;
}

Result<std::vector<NodeAmounts>> listAmounts(Transport& t, ApiRequest req, const char* prefix) {
  NodeAmountsDecoder decoder(prefix);
  auto r = streamList(t, req, decoder);
  if (!r) return std::unexpected(r.error());
  return std::move(decoder.items);
}

}  // namespace

Result<Clientset> newClientset(const InClusterConfig& cfg, TransportOptions options) {
  return Clientset{newTransport(cfg, options)};
}

Result<MetricsClient> newMetricsClient(const InClusterConfig& cfg, TransportOptions options) {
  return MetricsClient{newTransport(cfg, options)};
}

Result<std::vector<NodeAmounts>> listNodeMetrics(const MetricsClient& client) {
  ApiRequest req{.path = "/apis/metrics.k8s.io/v1beta1/nodes", .verb = "get", .resource = "nodes.metrics.k8s.io"};
  return listAmounts(*client.transport, req, nodeUsagePrefix);
}

Result<std::vector<NodeAmounts>> listNodes(const Clientset& client) {
  ApiRequest req{.path = "/api/v1/nodes", .verb = "get", .resource = "nodes"};
  return listAmounts(*client.transport, req, nodeCapacityPrefix);
}

Result<void> forEachPod(const Clientset& client, const PodQuery& query, const std::function<void(Pod&&)>& each) {
  ApiRequest req{.verb = "get", .resource = "pods"};
  req.path = query.Namespace.empty() ? "/api/v1/pods"
                                     : "/api/v1/namespaces/" + percentEncodeComponent(query.Namespace) + "/pods";
  if (!query.NodeName.empty()) req.path += "?fieldSelector=" + percentEncodeComponent("spec.nodeName=" + query.NodeName);
  PodDecoder decoder(each);
  return streamList(*client.transport, req, decoder);
}

Result<std::vector<Pod>> listPods(const Clientset& client, const PodQuery& query) {
  std::vector<Pod> pods;
  auto r = forEachPod(client, query, [&](Pod&& p) { pods.push_back(std::move(p)); });
  if (!r) return std::unexpected(r.error());
  return pods;
}

Result<void> deletePod(const Clientset& client, const std::string& ns, const std::string& name) {
  ApiRequest req{.method = "DELETE",
                 .path = "/api/v1/namespaces/" + percentEncodeComponent(ns) + "/pods/" + percentEncodeComponent(name),
                 .body = R"({"kind":"DeleteOptions","apiVersion":"v1","gracePeriodSeconds":0})",
                 .verb = "delete",
                 .resource = "pods",
                 .name = name};
  return perform(*client.transport, req, [](std::string_view) -> Result<void> { return {}; });
}

}  // namespace evenkeel
