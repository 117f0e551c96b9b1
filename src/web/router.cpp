#include "web/router.hpp"

#include "text/percent_coding.hpp"
#include "web/api_handlers.hpp"
#include "web/clean_path.hpp"
#include "web/load_routes.hpp"
#include "web/static_files.hpp"

namespace evenkeel {

Routed route(const WebContext& ctx, std::string_view target, bool gzipOk) {
  // An absolute-form target (proxies send them) is reduced to its path.
  if (target.starts_with("http://") || target.starts_with("https://")) {
    size_t slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  if (!target.starts_with('/')) return {false, textError(400, "400 Bad Request")};
  size_t q = target.find('?');
  std::string_view rawPath = target.substr(0, q);
  std::string_view rawQuery = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);

  auto path = percentDecode(rawPath);
  if (!path) return {false, textError(400, "400 Bad Request")};
  std::string clean = cleanPath(*path);
  if (clean != *path) {
    std::string location = percentEncodePath(clean);
    if (q != std::string_view::npos) location += "?" + std::string(rawQuery);
    return {false, redirect(std::move(location))};
  }

  if (clean == "/api/events") return {false, eventsAnswer(*ctx.bus)};
  if (clean == "/api/stream") return {true, {}};
  if (clean == "/api/nodes") return {false, nodesAnswer(ctx.clientset)};
  if (clean == "/api/pods") return {false, podsAnswer(ctx.clientset)};
  if (clean == "/api/config") return {false, configAnswer()};
  if (ctx.hub && clean.starts_with("/api/")) {
    if (clean == liveStreamPath) return {.liveStream = true};
    if (auto r = loadViewAnswer(*ctx.hub, ctx.clientset, clean, gzipOk)) return {false, std::move(*r)};
  }
  return {false, serveStatic(ctx.root, clean, rawQuery)};
}

}  // namespace evenkeel
