#include "cluster/node_update.hpp"

#include <boost/json.hpp>

#include "json_stream/bounded_tree.hpp"
#include "text/percent_coding.hpp"

namespace evenkeel {

Result<Node> getNode(const Clientset& client, const std::string& name, const NodeCallLimits& limits) {
  ApiRequest req{.path = "/api/v1/nodes/" + percentEncodeComponent(name),
                 .verb = "get",
                 .resource = "nodes",
                 .name = name,
                 .timeout = limits.timeout,
                 .retryWaitBudget = limits.retryWaitBudget};
  BoundedTreeParser parser(maxObjectTreeBytes);
  auto r = perform(*client.transport, req, [&](std::string_view chunk) -> Result<void> {
    (void)parser.feed(chunk);  // a refusal is kept; the answer is read to its end for the connection's sake
    return {};
  });
  if (!r) return std::unexpected(r.error());
  auto tree = parser.finish();
  auto refused = [&](const std::string& why) { return fail("unable to decode the node \"" + name + "\": " + why); };
  if (!tree) return refused(tree.error().Message);
  if (!tree->is_object()) return refused("not an object");
  Node node;
  node.Object = std::move(*tree);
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
  boost::json::monotonic_resource scratch;  // the copy outside the read's budget, in few blocks
  boost::json::value copy(node.Object, &scratch);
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
