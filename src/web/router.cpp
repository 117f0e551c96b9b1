#include "web/router.hpp"

#include "text/percent_coding.hpp"
#include "web/api_handlers.hpp"
#include "web/clean_path.hpp"
#include "web/stream_handler.hpp"
#include "web/gzip.hpp"
#include "web/load_routes.hpp"
#include "web/metrics_answer.hpp"
#include "web/probe_answers.hpp"
#include "web/plan_answer.hpp"
#include "web/worker_pool.hpp"
#include "web/static_files.hpp"
#include "web/text_answers.hpp"

namespace evenkeel {

namespace {

bool takesGzip(const WebRequest& r) {
  auto encodings = r.Fields[boost::beast::http::field::accept_encoding];
  return acceptsGzip({encodings.data(), encodings.size()});
}

// The load views answer a node nobody has seen from the files, as if they were not there.
WebResponse loadView(const WebContext& c, const WebRequest& r) {
  auto answer = loadViewAnswer(*c.hub, c.pods.get(), c.clientset, r.Path, takesGzip(r));
  return answer ? std::move(*answer) : staticAnswer(c, r);
}

// A crowd of pages asking for the whole cluster's nodes or pods at once costs the API server one
// listing a second at most: a page that polls every few seconds never sees the difference.
constexpr std::chrono::milliseconds listingReuse{1000};

}  // namespace

std::vector<Route> webRoutes() {
  std::vector<Route> routes = {
      {.Path = "/api/events", .Answer = [](const WebContext& c, const WebRequest&) { return eventsAnswer(*c.bus); }},
      {.Path = "/api/stream", .Stream = serveEventStream},
      {.Path = "/api/nodes",
       .Answer = [](const WebContext& c, const WebRequest&) { return nodesAnswer(c.clientset); },
       .Runs = RunsOn::Workers,
       .ShareIdentical = true,
       .ReuseFor = listingReuse},
      {.Path = "/api/pods",
       .Answer = [](const WebContext& c, const WebRequest&) { return podsAnswer(c.clientset); },
       .Runs = RunsOn::Workers,
       .ShareIdentical = true,
       .ReuseFor = listingReuse},
      {.Path = "/api/config", .Answer = [](const WebContext&, const WebRequest&) { return configAnswer(); }},
      {.Path = "/api/report",
       .Answer = [](const WebContext& c, const WebRequest& r) {
         return asksForText(r.RawQuery) ? reportTextAnswer(*c.hub) : loadView(c, r);
       }},
      {.Path = "/api/trend", .Answer = loadView},
      {.Path = "/api/moves", .Answer = loadView},
      {.Path = "/api/status", .Answer = loadView},
      {.Path = "/api/leader", .Answer = loadView},
      {.Path = "/api/pod-counts", .Answer = loadView},
      {.Path = "/api/pod-names", .Answer = loadView},
      {.Path = "/api/service-state", .Answer = loadView},
      // Walks every pod of the view under its lock: 35-70 ms at 150,000 (the 5,000-node demo).
      {.Path = "/api/pod-search",
       .Answer = [](const WebContext& c, const WebRequest& r) {
         auto answer = podSearchAnswer(c.pods.get(), r.RawQuery, takesGzip(r));
         return answer ? std::move(*answer) : staticAnswer(c, r);
       },
       .Runs = RunsOn::Workers},
      // Lists the node's pods until the pods view has listed.
      {.Path = "/api/nodes/", .Prefix = true, .Answer = loadView, .Runs = RunsOn::Workers},
      {.Path = std::string(liveStreamPath), .Stream = serveLiveStream},
      // One pod-metrics list and a simulation the first time after a pass: off the loops.
      {.Path = "/api/plan",
       .Answer = [](const WebContext& c, const WebRequest& r) { return c.plan ? planAnswer(*c.plan, r.RawQuery) : staticAnswer(c, r); },
       .Runs = RunsOn::Workers},
      // A few milliseconds of rendering at thousands of nodes: kept off the connection loops.
      {.Path = "/metrics",
       .Answer = [](const WebContext& ctx, const WebRequest& r) { return metricsAnswer(*ctx.bus, takesGzip(r)); },
       .Runs = RunsOn::Workers},
      {.Path = "/healthz", .Answer = [](const WebContext& c, const WebRequest&) { return healthAnswer(c.liveness.get()); }},
      {.Path = "/readyz", .Answer = [](const WebContext&, const WebRequest&) { return readyAnswer(); }},
  };
  for (auto& r : routes) {
    if (!r.ShareIdentical) continue;
    r.Shared = std::make_shared<SharedCalls>();
    r.Shared->ReuseFor = r.ReuseFor;
  }
  return routes;
}

RouteChoice chooseRoute(const std::vector<Route>& routes, std::string_view target) {
  // An absolute-form target (proxies send them) is reduced to its path.
  if (target.starts_with("http://") || target.starts_with("https://")) {
    size_t slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  // An empty target and "*" end here too.
  if (!target.starts_with('/')) return {.Answered = textError(400, "400 Bad Request")};
  size_t q = target.find('?');
  std::string_view rawPath = target.substr(0, q);
  std::string_view rawQuery = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);

  auto path = percentDecode(rawPath);
  if (!path) return {.Answered = textError(400, "400 Bad Request")};
  std::string clean = cleanPath(*path);
  // The comparison is with the decoded path, so needless percent-encoding alone causes no
  // redirect. The location is encoded again, while the query is passed on as it was sent.
  if (clean != *path) {
    std::string location = percentEncodePath(clean);
    if (q != std::string_view::npos) location += "?" + std::string(rawQuery);
    return {.Answered = redirect(std::move(location))};
  }
  RouteChoice choice{.Path = std::move(clean), .RawQuery = std::string(rawQuery)};
  for (const auto& r : routes) {
    // This also matches a prefix row's own path: "/api/nodes/" picks that row, whose handler finds
    // no node name and turns to the static files.
    if (r.Path == choice.Path) {
      choice.Chosen = &r;
      return choice;
    }
  }
  for (const auto& r : routes) {
    // There is no early exit, so if prefixes overlap the last matching row wins. With no match
    // `Chosen` stays null.
    if (r.Prefix && choice.Path.starts_with(r.Path) && choice.Path.size() > r.Path.size()) choice.Chosen = &r;
  }
  return choice;
}

WebResponse staticAnswer(const WebContext& ctx, const WebRequest& req) {
  return serveStatic(ctx.root, req.Path, req.RawQuery);
}

}  // namespace evenkeel
