#include "web/event_stream.hpp"

#include <unistd.h>

#include <cstdint>

#include "web/router.hpp"
#include "web/stream_connection.hpp"

namespace evenkeel {

namespace asio = boost::asio;

std::string sseFrame(const PodMoveEvent& e) {
  std::string frame = "data: ";
  appendJson(frame, e);
  frame += "\n\n";
  return frame;
}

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
    PodMoveEvent e;
    auto taken = queue->take(e);
    if (taken == SubscriberQueue::Taken::Closed) co_return false;
    if (taken == SubscriberQueue::Taken::Item) {
      std::string frame = sseFrame(e);
      if (!co_await sendStreamPiece(conn, frame)) co_return false;
      continue;
    }
    if (co_await waitForWake(conn, wake) == StreamWake::Gone) co_return false;
    uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(queue->wakeFd(), &count, sizeof count);
  }
}

}  // namespace evenkeel
