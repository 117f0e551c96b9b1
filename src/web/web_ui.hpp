// The web server: HTTP/1.1 on a port of all interfaces, a thread per connection, keep-alive,
// no time limits. startWebUI is the service's form: /web on port 8080.
#pragma once

#include <memory>
#include <string>

#include "balance/report_hub.hpp"
#include "cluster/api.hpp"
#include "error.hpp"
#include "events/event_bus.hpp"

namespace evenkeel {

class WebServer;

// Binds and listens (port 0 picks a free one); serving starts with serveWeb.
// Without a report hub the server makes an empty one of its own.
Result<std::shared_ptr<WebServer>> openWebServer(std::shared_ptr<EventBus> bus, Clientset clientset, std::string root,
                                                 unsigned short port, std::shared_ptr<ReportHub> hub = nullptr);
unsigned short webPort(const WebServer& server);
// Accepts connections until stopWeb; each one is served on a thread of its own.
void serveWeb(const std::shared_ptr<WebServer>& server);
void stopWeb(WebServer& server);

// Logs the listening line, then opens and serves; returns only if that fails or is stopped.
Result<void> serveWebUI(std::shared_ptr<EventBus> bus, Clientset clientset, std::string root, unsigned short port,
                        std::shared_ptr<ReportHub> hub = nullptr);
void startWebUI(std::shared_ptr<EventBus> bus, Clientset clientset);

}  // namespace evenkeel
