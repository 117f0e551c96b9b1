// The one handler of the live streams: a queue of shared frames from a fan-out (see
// events/stream_fanout.hpp), written to one connection as they come, each flushed at once. It
// waits on its queue's eventfd and its socket at once, so a client that goes away is seen while
// idle, and unsubscribes on every way out. HEAD gets the headers only. Runs on the connection's
// loop thread. Two routes use it:
// - /api/stream, the moves: nothing is sent until the first move, then the status line, the
//   headers and the first frame together; each move is one "data: {json}\n\n" frame.
// - /api/live, the page's frames from the report hub ("status", "pass", "move", "moveEffect"):
//   it answers at once (headers, a retry hint and the current status), so the page knows its
//   stream is up, and sends a comment line after `liveKeepAliveMs` of silence, so a dead
//   connection is noticed on both sides.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "events/stream_queue.hpp"

namespace evenkeel {

inline constexpr int liveKeepAliveMs = 15000;

struct WebContext;
struct StreamConnection;

struct StreamOptions {
  std::string_view name;   // for the log line when the stream cannot be served: "event stream"
  std::string_view hello;  // sent at once when not empty (with the headers)
  std::optional<std::chrono::milliseconds> keepAlive;  // a comment line after this much silence
};

// Where a stream's queue comes from and goes back to.
struct StreamSource {
  std::function<std::shared_ptr<StreamQueue>()> subscribe;
  std::function<void(const std::shared_ptr<StreamQueue>&)> unsubscribe;
};

boost::asio::awaitable<bool> serveStream(StreamConnection& conn, const StreamSource& source, const StreamOptions& options);

// The two routes.
boost::asio::awaitable<bool> serveEventStream(const WebContext& ctx, StreamConnection& conn);
boost::asio::awaitable<bool> serveLiveStream(const WebContext& ctx, StreamConnection& conn);

}  // namespace evenkeel
