#include "web/event_stream.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <fmt/format.h>

namespace evenkeel {

namespace {

bool sendAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// After the poll woke for the socket: true while the client is still there. Bytes it sends
// (there is nothing to say on a stream) are read and dropped.
bool stillConnected(int fd) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n == 0) return false;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
}

}  // namespace

std::string sseFrame(const PodMoveEvent& e) {
  std::string frame = "data: ";
  appendJson(frame, e);
  frame += "\n\n";
  return frame;
}

void runEventStream(EventBus& bus, int fd, bool http10) {
  auto queue = bus.Subscribe();
  bool headersSent = false;
  for (;;) {
    PodMoveEvent e;
    auto wake = queue->wait(e, fd);
    if (wake == SubscriberQueue::Wake::Closed) break;
    if (wake == SubscriberQueue::Wake::Other) {
      if (!stillConnected(fd)) break;
      continue;
    }
    std::string frame = sseFrame(e);
    std::string out;
    if (!headersSent) {
      out = http10 ? "HTTP/1.0 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                     "Connection: close\r\n\r\n"
                   : "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                     "Transfer-Encoding: chunked\r\n\r\n";
      headersSent = true;
    }
    if (http10) {
      out += frame;
    } else {
      out += fmt::format("{:x}\r\n", frame.size());
      out += frame;
      out += "\r\n";
    }
    (void)sendAll(fd, out);  // a failed write shows as a gone connection on the next wait
  }
  bus.Unsubscribe(queue);
}

}  // namespace evenkeel
