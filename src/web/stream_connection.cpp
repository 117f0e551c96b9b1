/*
 * Writes a long answer to a socket piece by piece and lets its handler sleep until there is more
 * to send. Whichever send or refusal comes first puts the headers out and sets HeaderSent, so a
 * stream's Headers must be complete by then. Between pieces the handler awaits waitForWake, which
 * races the socket, the queue's descriptor and an optional timer through firstReady and turns the
 * winner into a StreamWake.
 */
#include "web/stream_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>

#include "log.hpp"
#include "web/http_writer.hpp"

namespace evenkeel {

namespace asio = boost::asio;

asio::awaitable<bool> sendStreamPiece(StreamConnection& c, std::span<const std::string_view> parts) {
  std::string header;
  if (!c.HeaderSent) {
    header = streamHeader(c.Version, true, c.Headers);
    // Set before the write is awaited, so a failed write cannot lead a later call to send the
    // headers again.
    c.HeaderSent = true;
  }
  auto ec = co_await writeStreamPiece(c.Socket, c.Version, header, parts);
  co_return !ec;
}

asio::awaitable<bool> sendStreamPiece(StreamConnection& c, std::string_view piece) {
  // The array lives in this coroutine's frame, which outlasts the awaited write, so the span over
  // it stays valid.
  const std::array<std::string_view, 1> parts{piece};
  co_return co_await sendStreamPiece(c, parts);
}

asio::awaitable<bool> sendStreamHeadOnly(StreamConnection& c) {
  // Version 10 always closes, even if the request asked to keep the connection.
  bool keepAlive = c.KeepAlive && c.Version >= 11;
  c.HeaderSent = true;
  std::string header = streamHeader(c.Version, keepAlive, c.Headers);
  auto ec = co_await writeStreamPiece(c.Socket, c.Version, header, std::span<const std::string_view>());
  co_return !ec && keepAlive;
}

asio::awaitable<void> refuseStream(StreamConnection& c, const WebResponse& r) {
  c.HeaderSent = true;
  (void)co_await writeAnswer(c.Socket, r, c.Version, false, c.Head);
}

namespace {

// True while the client is still there; what it sent is dropped. Reads without waiting, on
// this thread, so one buffer per thread serves every stream.
bool drainInput(asio::ip::tcp::socket& sock) {
  thread_local char sink[4096];
  for (;;) {
    boost::system::error_code ec;
    size_t n = sock.read_some(asio::buffer(sink), ec);
    // The normal way out, which needs the socket non-blocking: with 5000 bytes waiting, the reads
    // take 4096, then 904, then end here.
    if (ec == asio::error::would_block || ec == asio::error::try_again) return true;
    if (ec || n == 0) return false;
  }
}

}  // namespace

WakeDescriptor::WakeDescriptor(const asio::any_io_executor& ex, int fd, int fdErrno) : Descriptor(ex) {
  if (fd < 0) {
    Error = boost::system::error_code(fdErrno, boost::system::system_category());
  } else {
    Descriptor.assign(fd, Error);
  }
}

WakeDescriptor::~WakeDescriptor() {
  // Without the release, Descriptor's own destructor would close an fd that the queue still owns.
  if (Descriptor.is_open()) (void)Descriptor.release();
}

asio::awaitable<void> refuseWithoutWake(StreamConnection& c, const WakeDescriptor& wake, std::string_view stream) {
  logf("Refused a new {}: no wake-up descriptor: {}", stream, wake.Error.message());
  WebResponse refusal = textError(500, fmt::format("{} unavailable", stream));
  co_await refuseStream(c, refusal);
}

// Completes with 0 once the socket is readable, 1 once `wake` is, 2 once `quiet` (when given)
// expires, and cancels the other waits. Lighter than the awaitable operators, which start a
// coroutine for each operand: ten thousand streams wait at every move.
template <typename Token>
auto firstReady(asio::ip::tcp::socket& sock, asio::posix::stream_descriptor& wake, asio::steady_timer* quiet, Token&& token) {
  return asio::async_initiate<Token, void(int, boost::system::error_code)>(
      [&sock, &wake, quiet](auto handler) {
        struct State {
          decltype(handler) resume;
          bool done = false;
        };
        // Shared because three callbacks hold `finish`, while the handler can be moved out only
        // once.
        auto st = std::make_shared<State>(State{std::move(handler)});
        // All on the connection's one loop thread: no lock. A loser's cancelled wait finds `done`.
        auto finish = [st, &sock, &wake, quiet](int which, boost::system::error_code ec) {
          // Two waits can complete together. The later one must stop here, before the captured
          // references, which may be gone once the coroutine has resumed.
          if (st->done) return;
          st->done = true;
          boost::system::error_code ignored;
          if (which != 0) sock.cancel(ignored);
          if (which != 1) wake.cancel(ignored);
          if (quiet && which != 2) quiet->cancel();
          std::move(st->resume)(which, ec);
        };
        sock.async_wait(asio::socket_base::wait_read, [finish](boost::system::error_code ec) { finish(0, ec); });
        wake.async_wait(asio::posix::descriptor_base::wait_read, [finish](boost::system::error_code ec) { finish(1, ec); });
        if (quiet) quiet->async_wait([finish](boost::system::error_code ec) { finish(2, ec); });
      },
      token);
}

asio::awaitable<StreamWake> waitForWake(StreamConnection& c, WakeDescriptor& wake, std::chrono::milliseconds silence) {
  c.Socket.non_blocking(true);
  std::optional<asio::steady_timer> quiet;
  // Armed once, outside the loop, so client input does not extend it: with a silence of 15 s and
  // bytes arriving at 10 s, 5 s remain.
  if (silence != std::chrono::milliseconds::max()) quiet.emplace(c.Socket.get_executor(), silence);
  for (;;) {
    auto [which, ec] = co_await firstReady(c.Socket, wake.Descriptor, quiet ? &*quiet : nullptr, asio::as_tuple(asio::use_awaitable));
    if (which == 1) co_return ec ? StreamWake::Gone : StreamWake::Ready;
    if (which == 2) co_return StreamWake::Silence;
    // Input alone is no reason to wake the handler: once drained, the wait starts again.
    if (ec || !drainInput(c.Socket)) co_return StreamWake::Gone;
  }
}

}  // namespace evenkeel
