#include "web/live_stream.hpp"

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

// After the socket woke the wait: whether the client is still there (what it sends is dropped).
bool clientStillThere(int fd) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n == 0) return false;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
}

}  // namespace

std::string liveStreamHead(bool http10) {
  return http10 ? "HTTP/1.0 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                  "Connection: close\r\n\r\n"
                : "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n";
}

std::string liveStreamChunk(std::string_view payload, bool http10) {
  if (http10) return std::string(payload);
  return fmt::format("{:x}\r\n{}\r\n", payload.size(), payload);
}

void runLiveStream(ReportHub& hub, int fd, bool http10, int keepAliveMs) {
  auto queue = hub.Subscribe();
  bool up = sendAll(fd, liveStreamHead(http10) + liveStreamChunk("retry: 2000\n\n", http10));
  while (up) {
    FrameQueue::Frame frame;
    auto wake = queue->wait(frame, fd, keepAliveMs);
    if (wake == FrameQueue::Wake::Closed) break;
    if (wake == FrameQueue::Wake::Item) {
      up = sendAll(fd, liveStreamChunk(*frame, http10));
    } else if (!clientStillThere(fd)) {
      break;
    } else {
      up = sendAll(fd, liveStreamChunk(": keep-alive\n\n", http10));  // silence, or a timeout
    }
  }
  hub.Unsubscribe(queue);
}

}  // namespace evenkeel
