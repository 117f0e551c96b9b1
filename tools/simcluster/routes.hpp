// The fake API server's routes: what each API path answers, in the real JSON shapes. Routes
// come in groups, one file per API group (core_routes.cpp, metrics_routes.cpp, ...); a new
// group is a new file whose table is listed once in routes.cpp. Handlers run on connection
// threads at once, so they touch the cluster only through its own (locked) calls.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simcluster/state.hpp"

namespace simcluster {

struct Request {
  std::string method;
  std::string path;                // as sent, query excluded
  std::vector<std::string> parts;  // the path's segments, percent-decoded
  std::string query;               // as sent, after '?'
  std::string body;
  std::string accept;              // the Accept header: kubectl asks for Tables
};

struct Answer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  int retryAfter = -1;
  std::shared_ptr<const std::string> shared;  // a pre-rendered body, sent without a copy
  // A body sent piece by piece (a watch), chunked: `write` sends one piece and says whether the
  // client still takes them; it returns when the stream ends or `stopping` is set.
  using Writer = std::function<bool(std::string_view)>;
  std::function<void(const Writer& write, const std::atomic<bool>& stopping)> stream;
};

struct Route {
  std::string method;
  std::string pattern;  // a path whose segments match exactly, "*" matching any one segment
  std::function<Answer(Cluster&, const Request&)> handle;
};

// The route groups.
std::vector<Route> coreRoutes();     // /api/v1: nodes and pods
std::vector<Route> metricsRoutes();  // /apis/metrics.k8s.io/v1beta1
std::vector<Route> coordinationRoutes();  // /apis/coordination.k8s.io/v1: leases
std::vector<Route> policyRoutes();   // pods/eviction (policy/v1)
std::vector<Route> eventRoutes();    // /apis/events.k8s.io/v1 and the core form of events
std::vector<Route> nodePatchRoutes();  // PATCH /api/v1/nodes/NAME
std::vector<Route> discoveryRoutes();  // /api, /api/v1, /apis, /apis/GROUP[/VERSION], /version

// A list answer as the Table a client asked for in Accept (meta.k8s.io/v1, the columns kubectl
// shows for nodes, pods and events); nothing when none was asked for or the list has no table.
std::optional<Answer> asTable(const Request& request, const Answer& list);

Request makeRequest(std::string method, std::string_view target, std::string body);
// The first route whose method and pattern match; a 404 Status when none does.
Answer answer(Cluster& cluster, const Request& request);

// For handlers: the API's Status bodies and the common answers built on them.
std::string statusBody(int code, std::string_view reason, std::string_view message, std::string_view detailsJson = "");
Answer notFound(std::string_view kind, std::string_view name);
Answer badRequest(std::string_view message);
// Every value given for `key` in a query, in order, decoded as Go's parser reads it ('+' is a
// blank, then percent escapes); nothing for a value whose escapes are malformed.
std::vector<std::optional<std::string>> queryValues(std::string_view query, std::string_view key);

// What a DeleteOptions object (JSON text) asks of a pod's deletion: preconditions.uid ("" for
// none) and gracePeriodSeconds (none: the pod's own). Anything unreadable asks for nothing.
struct DeleteOptions {
  std::string uid;
  std::optional<int64_t> grace;
};
DeleteOptions readDeleteOptions(std::string_view json);

}  // namespace simcluster
