#include "web/load_routes.hpp"

#include <fmt/format.h>

#include "text/json_string.hpp"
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
  std::string out = "{\"name\":";
  appendJsonString(out, name);
  out += ",\"load\":";
  if (detail->Load) {
    appendJson(out, *detail->Load);
  } else {
    out += "null";
  }
  out += ",\"cpuHistory\":[";
  for (size_t i = 0; i < detail->CPUHistory.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += "{\"time\":";
    appendJsonString(out, formatRFC3339(detail->HistoryTimes[i]));
    out += ",\"cpuPercent\":";
    out += detail->CPUHistory[i] ? fmt::format("{}", *detail->CPUHistory[i]) : std::string("null");
    out.push_back('}');
  }
  out += "],\"pods\":";
  std::string pods = "[";
  bool first = true;
  auto add = [&](std::string_view ns, std::string_view podName, std::string_view phase) {
    if (!first) pods.push_back(',');
    first = false;
    pods += "{\"namespace\":";
    appendJsonString(pods, ns);
    pods += ",\"name\":";
    appendJsonString(pods, podName);
    pods += ",\"phase\":";
    appendJsonString(pods, phase);
    pods.push_back('}');
  };
  Result<void> listed;
  if (auto known = view ? view->PodsOn(name) : std::nullopt) {
    for (const auto& p : *known) add(p.Namespace, p.Name, p.Phase);
  } else {
    listed = forEachPod(clientset, PodQuery{.NodeName = name}, [&](Pod&& p) { add(p.Namespace, p.Name, p.Phase); });
  }
  if (listed) {
    out += pods + "]";
  } else {
    out += "null,\"podsError\":\"failed to list pods\"";
  }
  out.push_back('}');
  return plainAnswer(std::move(out), gzipOk);
}

}  // namespace

std::optional<WebResponse> loadViewAnswer(const ReportHub& hub, const PodsView* pods, const Clientset& clientset,
                                          std::string_view path, bool gzipOk) {
  if (pods && path == "/api/pod-counts") return renderedAnswer(*pods->CountsJson(), gzipOk);
  if (pods && path == "/api/pod-names") return renderedAnswer(*pods->PodsJson(), gzipOk);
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
