/*
 * Turns a request line into a Request, finds the first route that fits it and runs that route's
 * handler on the cluster. Patterns and request paths go through the same splitter, so they are
 * compared segment by segment. The joined route table is built once, on first use, and is not
 * changed afterwards, which lets connection threads read it without a lock. A handler's answer may
 * still be replaced by a Table before it is returned. The rest are helpers for handlers: Status
 * bodies, query values and delete options.
 */
#include "simcluster/routes.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>

#include "text/json_string.hpp"
#include "text/percent_coding.hpp"

namespace simcluster {

using evenkeel::jsonString;

namespace {

// Expects a leading slash and skips it. Segments are decoded after the split, so an escaped slash
// (%2F) stays inside its segment; malformed escapes are kept as sent. A trailing slash adds an
// empty segment: "/api/" gives "api" and "", which does not match "/api".
std::vector<std::string> splitPath(std::string_view p) {
  std::vector<std::string> parts;
  size_t i = 1;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view raw = p.substr(i, j - i);
    parts.push_back(evenkeel::percentDecode(raw).value_or(std::string(raw)));
    i = j + 1;
  }
  return parts;
}

struct Compiled {
  std::vector<std::string> segments;
  const Route* route;
};

const std::vector<Compiled>& table() {
  // Must be complete before the compiled table below, which keeps pointers to these elements;
  // adding a route later could move them and leave the pointers dangling.
  static const std::vector<Route> routes = [] {
    std::vector<Route> all;
    for (auto group : {coreRoutes, metricsRoutes, coordinationRoutes, policyRoutes, eventRoutes, nodePatchRoutes,
                       discoveryRoutes}) {
      auto g = group();
      all.insert(all.end(), std::make_move_iterator(g.begin()), std::make_move_iterator(g.end()));
    }
    return all;
  }();
  static const std::vector<Compiled> compiled = [] {
    std::vector<Compiled> out;
    for (const auto& r : routes) out.push_back({splitPath(r.pattern), &r});
    return out;
  }();
  return compiled;
}

// A "*" stands for exactly one segment, never for several, because the lengths must agree first.
bool matches(const std::vector<std::string>& pattern, const std::vector<std::string>& parts) {
  if (pattern.size() != parts.size()) return false;
  for (size_t i = 0; i < parts.size(); ++i)
    if (pattern[i] != "*" && pattern[i] != parts[i]) return false;
  return true;
}

}  // namespace

Request makeRequest(std::string method, std::string_view target, std::string body) {
  size_t q = target.find('?');
  std::string path(target.substr(0, q));
  std::string query(q == std::string_view::npos ? "" : target.substr(q + 1));
  auto parts = splitPath(path);
  // The accept field is left empty here, so a caller that wants Tables served must set it before
  // calling answer().
  return {std::move(method), std::move(path), std::move(parts), std::move(query), std::move(body)};
}

Answer answer(Cluster& cluster, const Request& request) {
  // The first match wins, so where two patterns overlap, the order of the groups in table() and of
  // the routes within a group decides.
  for (const auto& c : table())
    if (c.route->method == request.method && matches(c.segments, request.parts)) {
      Answer a = c.route->handle(cluster, request);
      if (auto table = asTable(request, a)) return *table;
      return a;
    }
  return {404, statusBody(404, "NotFound", "the server could not find the requested resource")};
}

// The message and reason are quoted here, but detailsJson is inserted as it stands and must
// already be valid JSON.
std::string statusBody(int code, std::string_view reason, std::string_view message, std::string_view detailsJson) {
  std::string details = detailsJson.empty() ? "" : fmt::format(",\"details\":{}", detailsJson);
  return fmt::format(R"({{"kind":"Status","apiVersion":"v1","metadata":{{}},"status":"Failure","message":{},"reason":{}{},"code":{}}})",
                     jsonString(message), jsonString(reason), details, code);
}

Answer notFound(std::string_view kind, std::string_view name) {
  return {404, statusBody(404, "NotFound", fmt::format("{} \"{}\" not found", kind, name),
                          fmt::format(R"({{"name":{},"kind":{}}})", jsonString(name), jsonString(kind)))};
}

Answer badRequest(std::string_view message) { return {400, statusBody(400, "BadRequest", message)}; }

std::vector<std::optional<std::string>> queryValues(std::string_view query, std::string_view key) {
  std::vector<std::optional<std::string>> values;
  size_t i = 0;
  while (i < query.size()) {
    size_t amp = query.find('&', i);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view kv = query.substr(i, amp - i);
    // The "=" must follow the key at once: "limit" finds "limit=5" but neither "limitless=5" nor a
    // bare "limit".
    if (kv.size() > key.size() && kv.starts_with(key) && kv[key.size()] == '=') {
      std::string plus(kv.substr(key.size() + 1));
      // Blanks are put in before the escapes are decoded, so an escaped plus survives: "a%2Bb+c"
      // becomes "a+b c".
      std::replace(plus.begin(), plus.end(), '+', ' ');
      values.push_back(evenkeel::percentDecode(plus));
    }
    i = amp + 1;
  }
  return values;
}

DeleteOptions readDeleteOptions(std::string_view json) {
  DeleteOptions out;
  boost::system::error_code ec;
  auto v = boost::json::parse(json, ec);
  if (ec || !v.is_object()) return out;
  const auto& o = v.as_object();
  if (const auto* pre = o.if_contains("preconditions"); pre && pre->is_object()) {
    if (const auto* u = pre->as_object().if_contains("uid"); u && u->is_string()) out.uid = u->as_string().c_str();
  }
  // A number given as a string or with a fraction is ignored, which leaves the pod's own grace
  // period in force.
  if (const auto* g = o.if_contains("gracePeriodSeconds"); g && g->is_int64()) out.grace = g->as_int64();
  return out;
}

}  // namespace simcluster
