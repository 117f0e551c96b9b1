#include "web/stream_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log.hpp"
#include "web/http_writer.hpp"

namespace evenkeel {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<bool> sendStreamPiece(StreamConnection& c, std::string_view piece) {
  std::string header;
  if (!c.HeaderSent) {
    header = streamHeader(c.Version, true, c.Headers);
    c.HeaderSent = true;
  }
  auto ec = co_await writeStreamPiece(c.Socket, c.Version, header, piece);
  co_return !ec;
}

asio::awaitable<bool> sendStreamHeadOnly(StreamConnection& c) {
  bool keepAlive = c.KeepAlive && c.Version >= 11;
  c.HeaderSent = true;
  std::string header = streamHeader(c.Version, keepAlive, c.Headers);
  auto ec = co_await writeStreamPiece(c.Socket, c.Version, header, {});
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
  if (Descriptor.is_open()) (void)Descriptor.release();
}

asio::awaitable<void> refuseWithoutWake(StreamConnection& c, const WakeDescriptor& wake, std::string_view stream) {
  logf("Refused a new {}: no wake-up descriptor: {}", stream, wake.Error.message());
  WebResponse refusal = textError(500, fmt::format("{} unavailable", stream));
  co_await refuseStream(c, refusal);
}

asio::awaitable<StreamWake> waitForWake(StreamConnection& c, WakeDescriptor& wake, std::chrono::milliseconds silence) {
  c.Socket.non_blocking(true);
  auto token = asio::as_tuple(asio::use_awaitable);
  asio::steady_timer quiet(c.Socket.get_executor());
  if (silence == std::chrono::milliseconds::max()) {
    quiet.expires_at(asio::steady_timer::time_point::max());
  } else {
    quiet.expires_after(silence);
  }
  for (;;) {
    auto which = co_await (c.Socket.async_wait(asio::socket_base::wait_read, token) ||
                           wake.Descriptor.async_wait(asio::posix::descriptor_base::wait_read, token) ||
                           quiet.async_wait(token));
    if (which.index() == 1) {
      auto [ec] = std::get<1>(which);
      co_return ec ? StreamWake::Gone : StreamWake::Ready;
    }
    if (which.index() == 2) co_return StreamWake::Silence;
    auto [ec] = std::get<0>(which);
    if (ec || !drainInput(c.Socket)) co_return StreamWake::Gone;
  }
}

}  // namespace evenkeel
