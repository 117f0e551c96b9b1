#include "cluster/node_update.hpp"

#include <boost/json.hpp>

#include "text/percent_coding.hpp"

namespace evenkeel {

namespace {

Result<std::string> readWhole(Transport& t, const ApiRequest& req) {
  std::string body;
  auto r = perform(t, req, [&](std::string_view chunk) -> Result<void> {
    body.append(chunk);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return body;
}

}  // namespace

Result<Node> getNode(const Clientset& client, const std::string& name, const NodeCallLimits& limits) {
  ApiRequest req{.path = "/api/v1/nodes/" + percentEncodeComponent(name),
                 .verb = "get",
                 .resource = "nodes",
                 .name = name,
                 .timeout = limits.timeout,
                 .retryWaitBudget = limits.retryWaitBudget};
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
  if (auto* meta = node.Object.as_object().if_contains("metadata"); meta && meta->is_object()) {
    if (auto* notes = meta->as_object().if_contains("annotations"); notes && notes->is_object()) {
      if (auto* mark = notes->as_object().if_contains(cordonMarkKey); mark && mark->is_string()) {
        node.CordonedBy = mark->as_string().c_str();
      }
    }
  }
  return node;
}

Result<void> updateNode(const Clientset& client, const Node& node, bool unschedulable, const std::string& marker,
                        const NodeCallLimits& limits) {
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
  if (unschedulable ? !marker.empty() : !node.CordonedBy.empty()) {
    auto& meta = obj["metadata"];
    if (!meta.is_object()) meta = boost::json::object{};
    auto& notes = meta.as_object()["annotations"];
    if (!notes.is_object()) notes = boost::json::object{};
    if (unschedulable) notes.as_object()[cordonMarkKey] = marker;
    else notes.as_object().erase(cordonMarkKey);
  }
  ApiRequest req{.method = "PUT",
                 .path = "/api/v1/nodes/" + percentEncodeComponent(node.Name),
                 .body = boost::json::serialize(copy),
                 .verb = "put",
                 .resource = "nodes",
                 .name = node.Name,
                 .timeout = limits.timeout,
                 .retryWaitBudget = limits.retryWaitBudget};
  return perform(*client.transport, req, [](std::string_view) -> Result<void> { return {}; });
}

}  // namespace evenkeel
