// One client connection: read a request, answer it, and again while the client keeps the
// connection alive (Beast's read / handle / write loop, as a coroutine on the connection's loop
// thread). A request body is read and dropped as it arrives, never held; the header buffer
// starts small and grows only to its cap. Refusals (400, 408, 413, 431) close the connection;
// the time limits and the shedding of idle connections are connection_list.hpp's.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <vector>

#include "web/connection_list.hpp"
#include "web/router.hpp"
#include "web/worker_pool.hpp"

namespace evenkeel {

inline constexpr size_t maxHeaderBytes = 64 * 1024;
inline constexpr size_t maxBodyBytes = 1 << 20;
// Kernel send buffers (the kernel doubles what is asked). A client that stops reading pins at most
// 512 KiB of an answer, 64 KiB of a live stream, which it may hold open for ever. Answers get room
// for several segments in flight: with one 64 KiB loopback segment at a time, every segment of a
// large answer waited out the receiver's delayed acknowledgement (40 ms).
inline constexpr int answerSendBufferBytes = 256 * 1024;
inline constexpr int streamSendBufferBytes = 32 * 1024;

// What a connection needs of its server; outlives every connection.
struct ConnectionPlace {
  const WebContext& Context;
  const std::vector<Route>& Routes;
  WorkerPool& Workers;
};

// `list`: the connections of the loop this one runs on (see connection_list.hpp).
boost::asio::awaitable<void> serveConnection(const ConnectionPlace& place, ConnectionList& list, boost::asio::ip::tcp::socket sock);

}  // namespace evenkeel
