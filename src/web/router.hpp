// Which answer a request target gets: a redirect to the clean path, one of the /api/ routes
// (matched exactly), the live stream, or a static file. Method, query and body are not looked at.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cluster/api.hpp"
#include "events/event_bus.hpp"
#include "web/response.hpp"

namespace evenkeel {

struct WebContext {
  std::shared_ptr<EventBus> bus;
  Clientset clientset;
  std::string root;
};

struct Routed {
  bool stream = false;  // the caller runs the event stream on its connection
  WebResponse response;
};

Routed route(const WebContext& ctx, std::string_view target);

}  // namespace evenkeel
