#include "web/api_handlers.hpp"

#include <cstdlib>
#include <map>

#include "page/api_json.hpp"

namespace evenkeel {

WebResponse eventsAnswer(const EventBus& bus) {
  auto body = bus.RenderedHistory([](const std::vector<PodMoveEvent>& history) { return eventsJson(history) + "\n"; });
  return jsonResponse(std::move(body));
}

WebResponse nodesAnswer(const Clientset& clientset) {
  auto nodes = listNodes(clientset);
  if (!nodes) return textError(500, "failed to list nodes");
  std::vector<std::string_view> names;
  names.reserve(nodes->size());
  for (const auto& n : *nodes) names.push_back(n.Name);
  return jsonResponse(namesJson(names));
}

WebResponse podsAnswer(const Clientset& clientset) {
  std::map<std::string, std::vector<std::string>> podsByNode;  // byte order of node names
  auto r = forEachPod(clientset, PodQuery{}, [&](Pod&& pod) {
    if (!pod.NodeName.empty()) podsByNode[pod.NodeName].push_back(std::move(pod.Name));
  });
  if (!r) return textError(500, "failed to list pods");
  return jsonResponse(podsByNodeJson(podsByNode));
}

WebResponse configAnswer() {
  const char* name = std::getenv("CLUSTER_NAME");
  return jsonResponse(configJson(name ? name : ""));
}

}  // namespace evenkeel
