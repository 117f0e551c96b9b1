// Which answer a request target gets: a redirect to the clean path, one of the routes (matched
// exactly), or the static files. Method, query and body are not looked at by the routes here.
// A new route is one row of the table in router.cpp. The table is built once per server and
// read-only afterwards, so any thread may dispatch through it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/fields.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page/loop_liveness.hpp"
#include "page/report_hub.hpp"
#include "cluster/api.hpp"
#include "cluster/pods_view.hpp"
#include "events/event_bus.hpp"
#include "plan/plan_source.hpp"
#include "web/response.hpp"

namespace evenkeel {

// What the handlers share: every handler gets it, none may change it.
struct WebContext {
  std::shared_ptr<EventBus> bus;
  Clientset clientset;
  std::string root;
  std::shared_ptr<ReportHub> hub;  // the load views and their live stream
  std::shared_ptr<const PodsView> pods;  // the shared view of pods, when the service keeps one
  std::shared_ptr<const LoopLiveness> liveness;  // the balancing loop's, for /healthz, when there is one
  std::shared_ptr<plan::PlanSource> plan;  // /api/plan's, when the service makes plans
};

// A request as the handlers see it; valid for the handler's call only.
struct WebRequest {
  std::string_view Path;      // percent-decoded and clean
  std::string_view RawQuery;  // as sent, without its "?"
  const boost::beast::http::fields& Fields;
  bool Head = false;
};

// The connection a stream handler takes over; see web/stream_connection.hpp for writing to it.
struct StreamConnection;

using AnswerHandler = std::function<WebResponse(const WebContext&, const WebRequest&)>;
// Returns whether the connection may serve another request afterwards.
using StreamHandler = std::function<boost::asio::awaitable<bool>(const WebContext&, StreamConnection&)>;

struct SharedCalls;  // identical calls waiting for a worker, see web/worker_pool.hpp

enum class RunsOn {
  Loop,     // cheap and never blocks: answered on the connection's own thread
  Workers,  // calls the cluster (or anything that blocks): run on the bounded worker pool
};

struct Route {
  std::string Path;
  bool Prefix = false;  // every path below Path too (Path ends in "/"); exact routes win
  AnswerHandler Answer;  // unless Stream is set
  RunsOn Runs = RunsOn::Loop;
  // For Workers routes whose answer depends on the path alone: requests that arrive while an
  // identical call runs join it instead of making calls of their own, and those that arrive
  // within ReuseFor of its successful end get its answer (see SharedCalls).
  bool ShareIdentical = false;
  std::chrono::milliseconds ReuseFor{0};
  StreamHandler Stream;  // set for a live stream: it writes its own answer
  std::shared_ptr<SharedCalls> Shared;  // made with the table when ShareIdentical
};

// The service's routes; the static files answer every path not in it.
std::vector<Route> webRoutes();

// The outcome of looking at a target: either a final answer already (a redirect, a 400), or
// the route to run with the clean path (the static files when `Chosen` is null).
struct RouteChoice {
  std::optional<WebResponse> Answered;
  const Route* Chosen = nullptr;
  std::string Path;
  std::string RawQuery;
};

RouteChoice chooseRoute(const std::vector<Route>& routes, std::string_view target);

// The static files under ctx.root for a clean path.
WebResponse staticAnswer(const WebContext& ctx, const WebRequest& req);

}  // namespace evenkeel
