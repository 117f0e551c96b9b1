// A connection taken over by a stream handler (the live stream of moves, and any other long
// answer that is written piece by piece): nothing is sent until the first piece, which goes out
// together with the status line and headers; each piece is flushed at once. The handler runs on
// the connection's loop thread and is the only user of the connection while it runs.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/response.hpp"

namespace evenkeel {

struct StreamConnection {
  boost::asio::ip::tcp::socket& Socket;
  unsigned Version = 11;  // 10: no chunked framing, the stream ends by closing
  bool Head = false;      // HEAD: the handler sends the headers only
  bool KeepAlive = true;  // as the request asked (HEAD answers may keep the connection)
  std::vector<std::pair<std::string, std::string>> Headers;  // the handler sets them first
  bool HeaderSent = false;
};

// Sends one piece (after the status line and headers on the first call), made of `parts`
// written as they are, without a copy. False when the write failed: the client is gone.
boost::asio::awaitable<bool> sendStreamPiece(StreamConnection& c, std::span<const std::string_view> parts);
boost::asio::awaitable<bool> sendStreamPiece(StreamConnection& c, std::string_view piece);
// For HEAD: the status line and headers, no piece. Returns whether the connection may go on.
boost::asio::awaitable<bool> sendStreamHeadOnly(StreamConnection& c);
// A normal answer in place of the stream (a refusal); the connection closes after it.
boost::asio::awaitable<void> refuseStream(StreamConnection& c, const WebResponse& r);

// The loop's view of a queue's eventfd (see events/stream_queue.hpp). The queue owns the descriptor:
// this lets go of it on destruction without closing it. Not open, with Error saying why, when
// `fd` is -1 (the queue could not make one: `fdErrno`) or the loop could not watch it.
struct WakeDescriptor {
  WakeDescriptor(const boost::asio::any_io_executor& ex, int fd, int fdErrno);
  ~WakeDescriptor();
  boost::asio::posix::stream_descriptor Descriptor;
  boost::system::error_code Error;
};

// Logs why a new `stream` ("event stream") cannot be served for want of `wake`, and answers 500
// in its place.
boost::asio::awaitable<void> refuseWithoutWake(StreamConnection& c, const WakeDescriptor& wake, std::string_view stream);

// Runs `leave` on every way out of a stream handler (the unsubscribe).
template <typename F>
struct OnLeave {
  F leave;
  ~OnLeave() { leave(); }
};
// Spelled out: clang 16 (the fuzz build) does not deduce an aggregate's arguments by itself.
template <typename F>
OnLeave(F) -> OnLeave<F>;

enum class StreamWake { Ready, Gone, Silence };
// Waits until `wake` is readable (Ready), the client goes away or the server cancels (Gone),
// or `silence` passes first (Silence). Whatever the client sends meanwhile is read and dropped.
boost::asio::awaitable<StreamWake> waitForWake(StreamConnection& c, WakeDescriptor& wake,
                                               std::chrono::milliseconds silence = std::chrono::milliseconds::max());

}  // namespace evenkeel
