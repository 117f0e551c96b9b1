// The live stream of moves on one connection: nothing is sent until the first move, then the
// status line, the headers and the first frame together; each move is one "data: {json}\n\n"
// frame, flushed at once. The handler waits on its queue's eventfd and its socket at once, so
// a client that goes away is seen while idle; it unsubscribes on every way out. HEAD gets the
// headers only. Runs on the connection's loop thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "events/event_bus.hpp"

namespace evenkeel {

struct WebContext;
struct StreamConnection;

boost::asio::awaitable<bool> serveEventStream(const WebContext& ctx, StreamConnection& conn);

}  // namespace evenkeel
