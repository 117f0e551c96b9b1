#include "web/stream_handler.hpp"

#include "web/router.hpp"
#include "web/stream_connection.hpp"

namespace evenkeel {

namespace asio = boost::asio;

asio::awaitable<bool> serveStream(StreamConnection& conn, const StreamSource& source, const StreamOptions& options) {
  conn.Headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  if (conn.Head) co_return co_await sendStreamHeadOnly(conn);

  auto queue = source.subscribe();
  OnLeave unsubscribe{[&] { source.unsubscribe(queue); }};
  // (Named values rather than temporaries around co_await: g++ 12 mishandles some of those.)
  auto executor = co_await asio::this_coro::executor;
  WakeDescriptor wake(executor, queue->wakeFd(), queue->wakeFdError());
  if (!wake.Descriptor.is_open()) {
    co_await refuseWithoutWake(conn, wake, options.name);
    co_return false;
  }
  if (!options.hello.empty() && !co_await sendStreamPiece(conn, options.hello)) co_return false;
  const auto silence = options.keepAlive.value_or(std::chrono::milliseconds::max());
  for (;;) {
    Frame frame;
    auto taken = queue->take(frame);
    if (taken == StreamQueue::Taken::Closed) co_return false;
    if (taken == StreamQueue::Taken::Item) {
      if (!co_await sendStreamPiece(conn, *frame)) co_return false;
      continue;
    }
    auto woke = co_await waitForWake(conn, wake, silence);
    if (woke == StreamWake::Gone) co_return false;
    if (woke == StreamWake::Silence) {
      if (!co_await sendStreamPiece(conn, ": keep-alive\n\n")) co_return false;
      continue;
    }
    queue->drainWakeFd();
  }
}

asio::awaitable<bool> serveEventStream(const WebContext& ctx, StreamConnection& conn) {
  const StreamSource source{.subscribe = [&] { return ctx.bus->Subscribe(); },
                            .unsubscribe = [&](const auto& q) { ctx.bus->Unsubscribe(q); }};
  co_return co_await serveStream(conn, source, StreamOptions{.name = "event stream"});
}

asio::awaitable<bool> serveLiveStream(const WebContext& ctx, StreamConnection& conn) {
  const StreamSource source{.subscribe = [&] { return ctx.hub->Subscribe(); },
                            .unsubscribe = [&](const auto& q) { ctx.hub->Unsubscribe(q); }};
  co_return co_await serveStream(
      conn, source,
      StreamOptions{.name = "live stream", .hello = "retry: 2000\n\n", .keepAlive = std::chrono::milliseconds(liveKeepAliveMs)});
}

}  // namespace evenkeel
