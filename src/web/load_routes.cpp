#include "web/load_routes.hpp"

#include "page/node_json.hpp"
#include "page/pods_json.hpp"
#include "web/gzip.hpp"

namespace evenkeel {

namespace {

WebResponse renderedAnswer(const RenderedBody& body, bool gzipOk) {
  if (gzipOk) {
    const std::string& gz = gzipped(body);
    if (!gz.empty()) {
      WebResponse r;
      r.Headers = {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}, {"Vary", "Accept-Encoding"}};
      r.Body = gz;
      return r;
    }
  }
  WebResponse r = jsonResponse(body.Json);
  r.Headers.emplace_back("Vary", "Accept-Encoding");
  return r;
}

WebResponse plainAnswer(std::string json, bool gzipOk) {
  RenderedBody body;
  body.Json = std::move(json);
  return renderedAnswer(body, gzipOk);
}

std::optional<WebResponse> nodeAnswer(const ReportHub& hub, const PodsView* view, const Clientset& clientset,
                                      const std::string& name, bool gzipOk) {
  // Only nodes a pass has seen are looked up: a made-up name costs the cluster nothing.
  auto detail = hub.Node(name);
  if (!detail) return std::nullopt;  // to the file server, as before these views
  std::optional<std::vector<PodBrief>> pods;
  if (auto known = view ? view->PodsOn(name) : std::nullopt) {
    pods = std::move(known);
  } else {
    pods.emplace();
    auto listed = forEachPod(clientset, PodQuery{.NodeName = name},
                             [&](Pod&& p) { pods->push_back({std::move(p.Namespace), std::move(p.Name), std::move(p.Phase)}); });
    if (!listed) pods.reset();
  }
  std::string out = nodeDetailJson(name, *detail, pods);
  return plainAnswer(std::move(out), gzipOk);
}

}  // namespace

std::optional<WebResponse> loadViewAnswer(const ReportHub& hub, const PodsView* pods, const Clientset& clientset,
                                          std::string_view path, bool gzipOk) {
  if (pods && path == "/api/pod-counts") return renderedAnswer(*podCountsBody(*pods), gzipOk);
  if (pods && path == "/api/pod-names") return renderedAnswer(*podNamesBody(*pods), gzipOk);
  if (path == "/api/report") return renderedAnswer(*hub.ReportJson(), gzipOk);
  if (path == "/api/trend") return renderedAnswer(*hub.TrendJson(), gzipOk);
  if (path == "/api/moves") return renderedAnswer(*hub.MovesJson(), gzipOk);
  if (path == "/api/status") return jsonResponse(hub.StatusJson());
  if (path == "/api/leader") return jsonResponse(hub.LeaderJson());
  constexpr std::string_view nodePrefix = "/api/nodes/";
  if (path.starts_with(nodePrefix) && path.size() > nodePrefix.size()) {
    std::string_view name = path.substr(nodePrefix.size());
    if (name.find('/') == std::string_view::npos) return nodeAnswer(hub, pods, clientset, std::string(name), gzipOk);
  }
  return std::nullopt;
}

}  // namespace evenkeel
