// The web server: HTTP/1.1 on a port of all interfaces, keep-alive with nginx's time limits. Its
// threads are made when it starts serving and none after: one event loop per thread (as many
// as the cores the process may use, at least 2), each connection a coroutine on one of them,
// and a small worker pool for the answers that call the cluster. startWebUI is the service's
// form.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "page/loop_liveness.hpp"
#include "page/report_hub.hpp"
#include "cluster/pods_view.hpp"
#include "cluster/api.hpp"
#include "error.hpp"
#include "events/event_bus.hpp"
#include "plan/plan_source.hpp"

namespace evenkeel {

class WebServer;

struct WebServerOptions {
  unsigned loops = 0;    // 0: one per core this process may use, at least 2
  unsigned workers = 4;  // threads for the answers that call the cluster
  std::shared_ptr<const PodsView> pods;  // the shared view of pods; without it no pod counts or names
  std::shared_ptr<const LoopLiveness> liveness;  // the balancing loop's; without it /healthz is the web server's
  std::shared_ptr<plan::PlanSource> plan;  // without it no /api/plan
  // How long a kept-alive connection may wait for its next request, and a request may take to
  // arrive whole (0: no limit). Live streams have neither. See connection_list.hpp.
  std::chrono::milliseconds idleTimeout{75'000};
  std::chrono::milliseconds headerTimeout{60'000};
  std::string listen;  // one IP address to listen on; empty: every interface
};

// Binds and listens (port 0 picks a free one); serving starts with serveWeb.
// Without a report hub the server makes an empty one of its own.
Result<std::shared_ptr<WebServer>> openWebServer(std::shared_ptr<EventBus> bus, Clientset clientset, std::string root,
                                                 unsigned short port, std::shared_ptr<ReportHub> hub = nullptr,
                                                 WebServerOptions options = {});
unsigned short webPort(const WebServer& server);
// Serves until stopWeb, on threads made now; returns once they have all ended.
void serveWeb(const std::shared_ptr<WebServer>& server);
// Safe from any thread; connections still open are dropped when the server goes.
void stopWeb(WebServer& server);

// Raises the soft limit of open files to the hard limit (idle browsers cost a descriptor each).
void raiseOpenFileLimit();

// The service's web server: raises the descriptor limit, logs the listening line, then opens
// and serves on `port` from `root`; returns only if opening fails.
Result<void> startWebUI(std::shared_ptr<EventBus> bus, Clientset clientset, std::string root, unsigned short port,
                        std::shared_ptr<ReportHub> hub = nullptr, WebServerOptions options = {});

}  // namespace evenkeel
