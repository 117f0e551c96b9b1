/*
 * Frames wait in a deque under one mutex, while the eventfd carries only wake-ups: the reader
 * learns what happened from the deque and the closed flag, not from the counter. A writer makes
 * its offers, then signals once for them. The reader's wait repeats take, isClosed and poll until
 * one settles the answer.
 */
#include "events/frame_queue.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace evenkeel {

FrameQueue::FrameQueue(size_t cap) : capacity(cap), eventFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

FrameQueue::~FrameQueue() {
  if (eventFd >= 0) ::close(eventFd);
}

bool FrameQueue::offer(Frame f) {
  std::lock_guard lock(mutex);
  if (closed || items.size() >= capacity) return false;
  items.push_back(std::move(f));
  return true;
}

void FrameQueue::signal() {
  uint64_t one = 1;
  // A full counter only means the reader has wake-ups pending already.
  [[maybe_unused]] ssize_t n = ::write(eventFd, &one, sizeof one);
}

void FrameQueue::close() {
  {
    std::lock_guard lock(mutex);
    closed = true;
  }
  signal();
}

FrameQueue::Frame FrameQueue::take() {
  std::lock_guard lock(mutex);
  if (items.empty()) return nullptr;
  Frame f = std::move(items.front());
  items.pop_front();
  return f;
}

bool FrameQueue::isClosed() const {
  std::lock_guard lock(mutex);
  return closed;
}

void FrameQueue::drainFd() {
  uint64_t count;
  [[maybe_unused]] ssize_t r = ::read(eventFd, &count, sizeof count);
}

FrameQueue::Wake FrameQueue::wait(Frame& out, int otherFd, int timeoutMs) {
  for (;;) {
    if ((out = take())) return Wake::Item;
    if (isClosed()) {
      // Frames offered just before the close are still delivered.
      if ((out = take())) return Wake::Item;
      return Wake::Closed;
    }
    pollfd fds[2] = {{eventFd, POLLIN, 0}, {otherFd, POLLIN | POLLRDHUP, 0}};
    int n = ::poll(fds, otherFd >= 0 ? 2 : 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the timeout, negative a failed poll. An interrupted poll starts over with the full
    // timeoutMs, so signals can lengthen the wait.
    if (n <= 0) return Wake::Other;
    if (fds[0].revents & POLLIN) {
      // Emptied before the next take, not after it: a signal that comes later leaves the eventfd
      // readable, so its frame is not slept through.
      drainFd();
      continue;
    }
    if (otherFd >= 0 && fds[1].revents != 0) return Wake::Other;
  }
}

}  // namespace evenkeel
