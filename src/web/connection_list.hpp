// The connections of one event loop, for the two time limits and for shedding idle connections
// when descriptors run out. A connection is Waiting while it waits for a request (from accept, or
// from the end of the last answer, until the whole request is read) and Busy otherwise: while it
// is answered, and for the whole life of a live stream, which no limit cuts.
//   - A Waiting connection that has sent nothing of its next request is idle: it is closed once
//     `idle` has passed since its last answer, and it may be shed, oldest first.
//   - A request must be read whole within `header` of its first byte (of the accept, for the
//     first request of a connection); a connection that takes longer is answered 408 and closed.
// A limit of 0 is none. Everything here runs on the loop's own thread, so nothing is locked; a
// sweep on that loop enforces the limits every twentieth of the shorter one (at most every
// second), so a connection may outlive its limit by that much.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <chrono>
#include <cstddef>

namespace evenkeel {

struct ConnectionLimits {
  std::chrono::milliseconds idle{75'000};
  std::chrono::milliseconds header{60'000};
};

struct ConnectionList;

// One connection's place in its loop's list, made and dropped with the connection's coroutine.
struct ConnectionEntry {
  using Clock = std::chrono::steady_clock;
  ConnectionEntry(ConnectionList& list, boost::asio::ip::tcp::socket& socket);
  ~ConnectionEntry();
  ConnectionEntry(const ConnectionEntry&) = delete;
  ConnectionEntry& operator=(const ConnectionEntry&) = delete;

  // Waiting for a request read into `buffer` by `parser`; both must live until busy().
  void waiting(const boost::beast::flat_buffer& buffer, const boost::beast::http::basic_parser<true>& parser);
  void busy();
  // After a failed read: whether the server ended it for taking too long (TimedOut with bytes of
  // a request received: answer 408) or shed or timed it out idle (closed already).
  bool timedOutMidRequest() const { return Ended == End::TimedOut && HeaderSeen; }

  enum class End { No, TimedOut, Closed };
  ConnectionList& List;
  boost::asio::ip::tcp::socket& Socket;
  ConnectionEntry* Prev = nullptr;
  ConnectionEntry* Next = nullptr;
  bool Waiting = true;
  bool Answered = false;    // has had an answer (kept alive since)
  bool HeaderSeen = false;  // a byte of the request awaited has come
  End Ended = End::No;
  Clock::time_point Since;       // when waiting began
  Clock::time_point HeaderFrom;  // when the request's first byte was seen
  const boost::beast::flat_buffer* Buffer = nullptr;
  const boost::beast::http::basic_parser<true>* Parser = nullptr;
};

// Oldest waiting at the head: an entry moves to the tail whenever it starts waiting.
struct ConnectionList {
  ConnectionLimits Limits;
  ConnectionEntry* Head = nullptr;
  ConnectionEntry* Tail = nullptr;
  // The loop's timer for the sweeps, which run only while the list has connections (an idle
  // server never wakes); set by the server, destroyed before its loop.
  boost::asio::steady_timer* Tick = nullptr;
  bool Ticking = false;
};

// Ends every connection past its limit, as of `now`; returns how many.
size_t sweepConnections(ConnectionList& list, ConnectionEntry::Clock::time_point now);
// Closes up to `most` idle connections, the longest idle first, freeing their descriptors at
// once; returns how many it closed.
size_t shedIdle(ConnectionList& list, size_t most);

}  // namespace evenkeel
