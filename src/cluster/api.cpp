#include "cluster/api.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include "cluster/decode_thread.hpp"
#include "cluster/json_stream.hpp"
#include "cluster/quantity.hpp"

namespace evenkeel {

const std::vector<ApiCall> apiCalls = {
    {"list", "metrics.k8s.io", "nodes"}, {"list", "", "nodes"},  {"get", "", "nodes"},
    {"update", "", "nodes"},             {"list", "", "pods"},   {"delete", "", "pods"},
};

namespace {

std::string pathEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Streams a list body through a visitor, decoding on a second thread while bytes arrive.
Result<void> streamList(Transport& t, const ApiRequest& req, PathVisitor& visitor) {
  DecodeThread decoder(visitor);
  auto r = perform(t, req, [&](std::string_view chunk) { return decoder.push(chunk); });
  auto decoded = decoder.finish();
  if (!r) return r;
  return decoded;
}

// Decodes the items of a NodeList or NodeMetricsList: the name and two quantities found under
// `amountsPath` ("/items/usage" or "/items/status/capacity").
struct AmountsVisitor : PathVisitor {
  explicit AmountsVisitor(std::string prefix)
      : cpuPath(prefix + "/cpu"), memoryPath(prefix + "/memory") {}
  const std::string cpuPath, memoryPath;
  std::vector<NodeAmounts> items;
  NodeAmounts current;

  bool wants(std::string_view p) override {
    return p == "/items/metadata/name" || p == cpuPath || p == memoryPath;
  }
  bool enters(std::string_view p) override {
    return leadsTo(p, "/items/metadata/name") || leadsTo(p, cpuPath) || leadsTo(p, memoryPath);
  }
  void onScalar(std::string_view p, std::string_view text, bool isString) override {
    if (p == "/items/metadata/name") {
      if (isString) current.Name = text;
      return;
    }
    bool cpu = p == cpuPath;
    auto q = cpu ? quantityMilli(trimSpaces(text)) : quantityValue(trimSpaces(text));
    if (!q) {
      failure = Error{fmt::format("{} \"{}\" of node \"{}\": {}", cpu ? "cpu" : "memory", text, current.Name,
                                  q.error().Message)};
      return;
    }
    (cpu ? current.CPUMilli : current.MemoryBytes) = *q;
  }
  void onObjectBegin(std::string_view p) override {
    if (p == "/items") current = NodeAmounts{};
  }
  void onObjectEnd(std::string_view p) override {
    if (p == "/items") items.push_back(std::move(current));
  }
};

struct PodVisitor : PathVisitor {
  const std::function<void(Pod&&)>* each = nullptr;
  Pod current;

  bool wants(std::string_view p) override {
    return p == "/items/metadata/namespace" || p == "/items/metadata/name" || p == "/items/spec/nodeName" ||
           p == "/items/status/phase" || p == "/items/metadata/ownerReferences/kind" ||
           p == "/items/metadata/ownerReferences/uid";
  }
  // Labels, annotations, containers, conditions and the like are passed over unseen. Spelled
  // out rather than derived from the fields with leadsTo: this runs for every object and array
  // of every pod, and the derived form cost a tenth of the decoding speed.
  bool enters(std::string_view p) override {
    return p.empty() || p == "/items" || p == "/items/metadata" || p == "/items/metadata/ownerReferences" ||
           p == "/items/spec" || p == "/items/spec/volumes" || p == "/items/status";
  }
  void onScalar(std::string_view p, std::string_view text, bool isString) override {
    if (!isString) return;
    if (p == "/items/metadata/namespace") current.Namespace = text;
    else if (p == "/items/metadata/name") current.Name = text;
    else if (p == "/items/spec/nodeName") current.NodeName = text;
    else if (p == "/items/status/phase") current.Phase = text;
    else if (!current.Owners.empty() && p == "/items/metadata/ownerReferences/kind") current.Owners.back().Kind = text;
    else if (!current.Owners.empty() && p == "/items/metadata/ownerReferences/uid") current.Owners.back().UID = text;
  }
  void onObjectBegin(std::string_view p) override {
    if (p == "/items") current = Pod{};
    else if (p == "/items/metadata/ownerReferences") current.Owners.emplace_back();
    else if (p == "/items/spec/volumes/hostPath") current.HostPath = true;
  }
  void onObjectEnd(std::string_view p) override {
    if (p == "/items") (*each)(std::move(current));
  }
};

Result<std::vector<NodeAmounts>> listAmounts(Transport& t, ApiRequest req, const char* prefix) {
  AmountsVisitor visitor(prefix);
  auto r = streamList(t, req, visitor);
  if (!r) return std::unexpected(r.error());
  return std::move(visitor.items);
}

Result<std::string> readWhole(Transport& t, const ApiRequest& req) {
  std::string body;
  auto r = perform(t, req, [&](std::string_view chunk) -> Result<void> {
    body.append(chunk);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return body;
}

Result<void> decodeInPieces(std::string_view body, PathVisitor& visitor) {
  PathParser parser(visitor);
  constexpr size_t piece = 16 * 1024;
  for (size_t i = 0; i < body.size(); i += piece) {
    if (auto r = parser.feed(body.substr(i, piece)); !r) return r;
  }
  return parser.finish();
}

Result<std::vector<NodeAmounts>> decodeAmounts(std::string_view body, const char* prefix) {
  AmountsVisitor visitor(prefix);
  if (auto r = decodeInPieces(body, visitor); !r) return std::unexpected(r.error());
  return std::move(visitor.items);
}

}  // namespace

Result<std::vector<NodeAmounts>> decodeNodeList(std::string_view body) { return decodeAmounts(body, "/items/status/capacity"); }
Result<std::vector<NodeAmounts>> decodeNodeMetricsList(std::string_view body) { return decodeAmounts(body, "/items/usage"); }
Result<void> decodePodList(std::string_view body, const std::function<void(Pod&&)>& each) {
  PodVisitor visitor;
  visitor.each = &each;
  return decodeInPieces(body, visitor);
}

Result<Clientset> newClientset(const InClusterConfig& cfg, TransportOptions options) {
  return Clientset{newTransport(cfg, options)};
}

Result<MetricsClient> newMetricsClient(const InClusterConfig& cfg, TransportOptions options) {
  return MetricsClient{newTransport(cfg, options)};
}

Result<std::vector<NodeAmounts>> listNodeMetrics(const MetricsClient& client) {
  ApiRequest req{.path = "/apis/metrics.k8s.io/v1beta1/nodes", .verb = "get", .resource = "nodes.metrics.k8s.io"};
  return listAmounts(*client.transport, req, "/items/usage");
}

Result<std::vector<NodeAmounts>> listNodes(const Clientset& client) {
  ApiRequest req{.path = "/api/v1/nodes", .verb = "get", .resource = "nodes"};
  return listAmounts(*client.transport, req, "/items/status/capacity");
}

Result<void> forEachPod(const Clientset& client, const PodQuery& query, const std::function<void(Pod&&)>& each) {
  ApiRequest req{.verb = "get", .resource = "pods"};
  req.path = query.Namespace.empty() ? "/api/v1/pods" : "/api/v1/namespaces/" + pathEscape(query.Namespace) + "/pods";
  if (!query.NodeName.empty()) req.path += "?fieldSelector=" + pathEscape("spec.nodeName=" + query.NodeName);
  PodVisitor visitor;
  visitor.each = &each;
  return streamList(*client.transport, req, visitor);
}

Result<std::vector<Pod>> listPods(const Clientset& client, const PodQuery& query) {
  std::vector<Pod> pods;
  auto r = forEachPod(client, query, [&](Pod&& p) { pods.push_back(std::move(p)); });
  if (!r) return std::unexpected(r.error());
  return pods;
}

Result<Node> getNode(const Clientset& client, const std::string& name, std::optional<std::chrono::milliseconds> timeout) {
  ApiRequest req{
      .path = "/api/v1/nodes/" + pathEscape(name), .verb = "get", .resource = "nodes", .name = name, .timeout = timeout};
  auto body = readWhole(*client.transport, req);
  if (!body) return std::unexpected(body.error());
  boost::system::error_code ec;
  Node node;
  node.Object = boost::json::parse(*body, ec);
  if (ec || !node.Object.is_object()) return fail("unable to decode the node \"" + name + "\": " + (ec ? ec.message() : "not an object"));
  node.Name = name;
  if (auto* spec = node.Object.as_object().if_contains("spec"); spec && spec->is_object()) {
    if (auto* u = spec->as_object().if_contains("unschedulable"); u && u->is_bool()) node.Unschedulable = u->get_bool();
  }
  return node;
}

Result<void> updateNode(const Clientset& client, const Node& node, bool unschedulable,
                        std::optional<std::chrono::milliseconds> timeout) {
  boost::json::value copy = node.Object;
  auto& obj = copy.as_object();
  auto& spec = obj["spec"];
  if (!spec.is_object()) spec = boost::json::object{};
  if (unschedulable) {
    spec.as_object()["unschedulable"] = true;
  } else {
    // The API leaves the field out when false; do the same rather than write an explicit false.
    spec.as_object().erase("unschedulable");
  }
  ApiRequest req{.method = "PUT",
                 .path = "/api/v1/nodes/" + pathEscape(node.Name),
                 .body = boost::json::serialize(copy),
                 .verb = "put",
                 .resource = "nodes",
                 .name = node.Name,
                 .timeout = timeout};
  return perform(*client.transport, req, [](std::string_view) -> Result<void> { return {}; });
}

Result<void> deletePod(const Clientset& client, const std::string& ns, const std::string& name) {
  ApiRequest req{.method = "DELETE",
                 .path = "/api/v1/namespaces/" + pathEscape(ns) + "/pods/" + pathEscape(name),
                 .body = R"({"kind":"DeleteOptions","apiVersion":"v1","gracePeriodSeconds":0})",
                 .verb = "delete",
                 .resource = "pods",
                 .name = name};
  return perform(*client.transport, req, [](std::string_view) -> Result<void> { return {}; });
}

}  // namespace evenkeel
