// Which answer a request target gets: a redirect to the clean path, one of the /api/ routes
// (matched exactly), the live stream, or a static file. Method, query and body are not looked at.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "balance/report_hub.hpp"
#include "cluster/api.hpp"
#include "events/event_bus.hpp"
#include "web/response.hpp"

namespace evenkeel {

struct WebContext {
  std::shared_ptr<EventBus> bus;
  Clientset clientset;
  std::string root;
  std::shared_ptr<ReportHub> hub;  // the load views and their live stream
};

struct Routed {
  bool stream = false;  // the caller runs the event stream on its connection
  WebResponse response;
  bool liveStream = false;  // the caller runs the load views' live stream on it
};

// `gzipOk`: the client takes gzip, which the load views then use.
Routed route(const WebContext& ctx, std::string_view target, bool gzipOk = false);

}  // namespace evenkeel
