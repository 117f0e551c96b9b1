#include "web/api_handlers.hpp"

#include <cstdlib>
#include <map>

#include "text/json_string.hpp"

namespace evenkeel {

WebResponse eventsAnswer(const EventBus& bus) {
  auto body = bus.RenderedHistory([](const std::vector<PodMoveEvent>& history) {
    std::string out = "[";
    for (size_t i = 0; i < history.size(); ++i) {
      if (i > 0) out.push_back(',');
      appendJson(out, history[i]);
    }
    out += "]\n";
    return out;
  });
  return jsonResponse(std::move(body));
}

WebResponse nodesAnswer(const Clientset& clientset) {
  auto nodes = listNodes(clientset);
  if (!nodes) return textError(500, "failed to list nodes");
  std::string body = "[";
  for (size_t i = 0; i < nodes->size(); ++i) {
    if (i > 0) body.push_back(',');
    appendJsonString(body, (*nodes)[i].Name);
  }
  body.push_back(']');
  return jsonResponse(std::move(body));
}

WebResponse podsAnswer(const Clientset& clientset) {
  std::map<std::string, std::vector<std::string>> podsByNode;  // byte order of node names
  auto r = forEachPod(clientset, PodQuery{}, [&](Pod&& pod) {
    if (!pod.NodeName.empty()) podsByNode[pod.NodeName].push_back(std::move(pod.Name));
  });
  if (!r) return textError(500, "failed to list pods");
  std::string body = "{";
  bool firstNode = true;
  for (const auto& [node, pods] : podsByNode) {
    if (!firstNode) body.push_back(',');
    firstNode = false;
    appendJsonString(body, node);
    body += ":[";
    for (size_t i = 0; i < pods.size(); ++i) {
      if (i > 0) body.push_back(',');
      appendJsonString(body, pods[i]);
    }
    body.push_back(']');
  }
  body.push_back('}');
  return jsonResponse(std::move(body));
}

WebResponse configAnswer() {
  const char* name = std::getenv("CLUSTER_NAME");
  std::string body = "{\"animationDurationMs\":2000,\"clusterName\":";
  appendJsonString(body, name ? name : "");
  body += ",\"version\":\"1.1\"}";
  return jsonResponse(std::move(body));
}

}  // namespace evenkeel
