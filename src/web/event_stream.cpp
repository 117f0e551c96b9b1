#include "web/event_stream.hpp"

#include <unistd.h>

#include <array>
#include <cstdint>

#include "web/router.hpp"
#include "web/stream_connection.hpp"

namespace evenkeel {

namespace asio = boost::asio;

asio::awaitable<bool> serveEventStream(const WebContext& ctx, StreamConnection& conn) {
  conn.Headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  if (conn.Head) co_return co_await sendStreamHeadOnly(conn);

  auto queue = ctx.bus->Subscribe();
  OnLeave unsubscribe{[&] { ctx.bus->Unsubscribe(queue); }};
  // (Named values rather than temporaries around co_await: g++ 12 mishandles some of those.)
  auto executor = co_await asio::this_coro::executor;
  WakeDescriptor wake(executor, queue->wakeFd(), queue->wakeFdError());
  if (!wake.Descriptor.is_open()) {
    co_await refuseWithoutWake(conn, wake, "event stream");
    co_return false;
  }
  for (;;) {
    std::shared_ptr<const QueuedMove> move;
    auto taken = queue->take(move);
    if (taken == SubscriberQueue::Taken::Closed) co_return false;
    if (taken == SubscriberQueue::Taken::Item) {
      // The frame: "data: ", the move's JSON (made once for every stream), an empty line.
      const std::array<std::string_view, 3> frame{"data: ", move->Json, "\n\n"};
      if (!co_await sendStreamPiece(conn, frame)) co_return false;
      continue;
    }
    if (co_await waitForWake(conn, wake) == StreamWake::Gone) co_return false;
    uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(queue->wakeFd(), &count, sizeof count);
  }
}

}  // namespace evenkeel
