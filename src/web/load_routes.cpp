#include "web/load_routes.hpp"

#include "page/node_json.hpp"
#include "page/pods_json.hpp"
#include "page/service_state_json.hpp"
#include "text/percent_coding.hpp"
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
  if (path == "/api/service-state") return jsonResponse(serviceStateJson(lastApiCall(), hub.CordonsHeld()));
  constexpr std::string_view nodePrefix = "/api/nodes/";
  if (path.starts_with(nodePrefix) && path.size() > nodePrefix.size()) {
    std::string_view name = path.substr(nodePrefix.size());
    if (name.find('/') == std::string_view::npos) return nodeAnswer(hub, pods, clientset, std::string(name), gzipOk);
  }
  return std::nullopt;
}

namespace {

// The value of `name` in a form-encoded query ('+' a blank), nothing when absent or malformed.
std::optional<std::string> queryValue(std::string_view rawQuery, std::string_view name) {
  while (!rawQuery.empty()) {
    size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    size_t eq = pair.find('=');
    if (pair.substr(0, eq) != name) continue;
    std::string value(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    for (char& c : value)
      if (c == '+') c = ' ';
    return percentDecode(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<WebResponse> podSearchAnswer(const PodsView* pods, std::string_view rawQuery, bool gzipOk) {
  if (!pods) return std::nullopt;
  auto q = queryValue(rawQuery, "q");
  if (!q || q->empty() || q->size() > 253) return textError(400, "q must name part of a pod's name (1 to 253 bytes)");
  size_t limit = 50;
  if (auto l = queryValue(rawQuery, "limit")) {
    char* end = nullptr;
    unsigned long v = std::strtoul(l->c_str(), &end, 10);
    if (l->empty() || *end != '\0' || v == 0) return textError(400, "limit must be a whole number above 0");
    limit = std::min<unsigned long>(v, 500);
  }
  auto found = pods->FindPods(*q, limit);
  return plainAnswer(podSearchJson(pods->State().first, *q, found), gzipOk);
}

}  // namespace evenkeel
