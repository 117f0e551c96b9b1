#include "web/connection_list.hpp"

#include <malloc.h>

#include <algorithm>
#include <boost/asio/post.hpp>

namespace evenkeel {

namespace asio = boost::asio;

namespace {

void unlink(ConnectionList& l, ConnectionEntry& e) {
  (e.Prev ? e.Prev->Next : l.Head) = e.Next;
  (e.Next ? e.Next->Prev : l.Tail) = e.Prev;
  e.Prev = e.Next = nullptr;
}

void linkAtTail(ConnectionList& l, ConnectionEntry& e) {
  e.Prev = l.Tail;
  (l.Tail ? l.Tail->Next : l.Head) = &e;
  l.Tail = &e;
}

// Something of the awaited request has come: in the buffer, or taken by the parser already.
bool gotSome(const ConnectionEntry& e) {
  return (e.Buffer && e.Buffer->size() > 0) || (e.Parser && e.Parser->got_some());
}

// Bytes that came but are not read yet (the read is about to complete): asked of the kernel only
// when a connection is about to be ended as idle.
bool bytesPending(ConnectionEntry& e) {
  boost::system::error_code ec;
  return e.Socket.available(ec) > 0;
}

bool idle(ConnectionEntry& e) {
  return e.Waiting && e.Ended == ConnectionEntry::End::No && !e.HeaderSeen && !gotSome(e) && !bytesPending(e);
}

void close(ConnectionEntry& e) {
  e.Ended = ConnectionEntry::End::Closed;
  boost::system::error_code ignored;
  e.Socket.close(ignored);  // the pending read ends with operation_aborted
}

// Every twentieth of the shorter limit, at most every second.
std::chrono::milliseconds sweepInterval(const ConnectionLimits& lim) {
  using namespace std::chrono_literals;
  auto shorter = std::min(lim.idle.count() > 0 ? lim.idle : 1h, lim.header.count() > 0 ? lim.header : 1h);
  return std::clamp<std::chrono::milliseconds>(shorter / 20, 5ms, 1s);
}

void sweepLater(ConnectionList& list) {
  list.Ticking = true;
  list.Tick->expires_after(sweepInterval(list.Limits));
  list.Tick->async_wait([&list](const boost::system::error_code& ec) {
    list.Ticking = false;
    if (ec) return;
    size_t ended = sweepConnections(list, ConnectionEntry::Clock::now());
    // A crowd timed out leaves its memory free in this loop's arena, which glibc keeps unless
    // told: once those connections have ended (their closes are queued already), give it back.
    if (ended >= 64) asio::post(list.Tick->get_executor(), [] { ::malloc_trim(0); });
    if (list.Head) sweepLater(list);
  });
}

}  // namespace

ConnectionEntry::ConnectionEntry(ConnectionList& list, asio::ip::tcp::socket& socket)
    : List(list), Socket(socket), Since(Clock::now()) {
  linkAtTail(List, *this);
  if (List.Tick && !List.Ticking) sweepLater(List);
}

ConnectionEntry::~ConnectionEntry() {
  unlink(List, *this);
}

void ConnectionEntry::waiting(const boost::beast::flat_buffer& buffer, const boost::beast::http::basic_parser<true>& parser) {
  Buffer = &buffer;
  Parser = &parser;
  Waiting = true;
  Ended = End::No;
  if (Answered) {
    Since = Clock::now();
    unlink(List, *this);
    linkAtTail(List, *this);
  }
  HeaderSeen = buffer.size() > 0;  // a request sent right behind the last one
  if (HeaderSeen) HeaderFrom = Since;
}

void ConnectionEntry::busy() {
  Waiting = false;
  Answered = true;
  Buffer = nullptr;
  Parser = nullptr;
}

size_t sweepConnections(ConnectionList& list, ConnectionEntry::Clock::time_point now) {
  size_t ended = 0;
  const auto& lim = list.Limits;
  auto passed = [&](ConnectionEntry::Clock::time_point from, std::chrono::milliseconds limit) {
    return limit.count() > 0 && now - from >= limit;
  };
  for (ConnectionEntry* e = list.Head; e != nullptr; e = e->Next) {
    if (!e->Waiting || e->Ended != ConnectionEntry::End::No) continue;
    if (!e->HeaderSeen && gotSome(*e)) {
      e->HeaderSeen = true;
      e->HeaderFrom = e->Answered ? now : e->Since;  // the first request's time runs from the accept
    }
    if (e->HeaderSeen) {
      if (!passed(e->HeaderFrom, lim.header)) continue;
      // Cancelled, not closed: the connection answers 408 before it closes.
      e->Ended = ConnectionEntry::End::TimedOut;
      boost::system::error_code ignored;
      e->Socket.cancel(ignored);
      ++ended;
    } else if (passed(e->Since, e->Answered ? lim.idle : lim.header) && !bytesPending(*e)) {
      close(*e);
      ++ended;
    }
  }
  return ended;
}

size_t shedIdle(ConnectionList& list, size_t most) {
  size_t closed = 0;
  for (ConnectionEntry* e = list.Head; e != nullptr && closed < most; e = e->Next) {
    if (!idle(*e)) continue;
    close(*e);
    ++closed;
  }
  return closed;
}

}  // namespace evenkeel
