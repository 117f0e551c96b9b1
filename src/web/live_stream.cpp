/*
 * Feeds one connection from its own hub queue: frames are sent until take() has none, and only
 * then does the loop check for closing and wait. Frames queued before a close therefore still go
 * out.
 */
#include "web/live_stream.hpp"

#include <cerrno>

#include "web/router.hpp"
#include "web/stream_connection.hpp"

namespace evenkeel {

namespace asio = boost::asio;

asio::awaitable<bool> serveLiveStream(const WebContext& ctx, StreamConnection& conn) {
  conn.Headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  if (conn.Head) co_return co_await sendStreamHeadOnly(conn);

  auto queue = ctx.hub->Subscribe();
  // Declared before `wake`, so on leaving `wake` is destroyed first and the unsubscribe follows.
  OnLeave unsubscribe{[&] { ctx.hub->Unsubscribe(queue); }};
  auto executor = co_await asio::this_coro::executor;
  WakeDescriptor wake(executor, queue->fd(), EBADF);  // the queue keeps no cause
  if (!wake.Descriptor.is_open()) {
    co_await refuseWithoutWake(conn, wake, "live stream");
    co_return false;
  }
  const std::string hello = "retry: 2000\n\n";
  if (!co_await sendStreamPiece(conn, hello)) co_return false;
  const std::string keepAlive = ": keep-alive\n\n";
  for (;;) {
    if (FrameQueue::Frame frame = queue->take()) {
      if (!co_await sendStreamPiece(conn, *frame)) co_return false;
      continue;
    }
    if (queue->isClosed()) co_return false;
    auto woke = co_await waitForWake(conn, wake, std::chrono::milliseconds(liveKeepAliveMs));
    if (woke == StreamWake::Gone) co_return false;
    if (woke == StreamWake::Silence) {
      if (!co_await sendStreamPiece(conn, keepAlive)) co_return false;
      continue;
    }
    // Drained before the next take(), so a frame queued in between is found there even if its wake
    // was drained too.
    queue->drainFd();
  }
}

}  // namespace evenkeel
