// The page's one live connection: server-sent events named "status", "pass" and "move" from
// the report hub. Unlike the original stream it answers at once (headers, a retry hint and the
// current status), so the page knows its stream is up, and sends a comment line after
// `liveKeepAliveMs` of silence, so a dead connection is noticed on both sides. HEAD gets the
// headers only. Runs on the connection's loop thread; unsubscribes on every way out.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace evenkeel {

inline constexpr int liveKeepAliveMs = 15000;

struct WebContext;
struct StreamConnection;

boost::asio::awaitable<bool> serveLiveStream(const WebContext& ctx, StreamConnection& conn);

}  // namespace evenkeel
