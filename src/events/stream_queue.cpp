#include "events/stream_queue.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "metrics/service_metrics.hpp"

namespace evenkeel {

StreamQueue::StreamQueue(size_t cap) : StreamQueue(cap, std::make_shared<FrameLog>(), 0, nullptr, "moves") {}

StreamQueue::StreamQueue(size_t cap, std::shared_ptr<const FrameLog> framesFrom, uint64_t from,
                         std::shared_ptr<WakeCrew> wakeCrew, std::string_view name, Frame first)
    : capacity(std::min(cap, maxCapacity)),
      stream(name),
      eventFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      log(std::move(framesFrom)),
      crew(std::move(wakeCrew)),
      considered(from) {
  if (eventFd < 0) eventFdErrno = errno;
  if (first && capacity > 0) {
    ring[0] = std::move(first);
    count = 1;
  }
}

StreamQueue::~StreamQueue() {
  if (crew) {
    crew->close(eventFd);  // it may be in a list of wake-ups still being written
  } else if (eventFd >= 0) {
    ::close(eventFd);
  }
}

// Offers the queue, in order, every frame published since it was last brought up to date (up to
// the close). No frame was taken meanwhile (taking comes here first), so each frame finds the
// queue as full as it would have found it when it was published.
void StreamQueue::catchUpLocked() const {
  const uint64_t from = considered.load(std::memory_order_relaxed);
  const uint64_t to = closed ? closedAt : log->published();
  if (from >= to) return;
  uint64_t offered = 0;
  log->read(from, to, [&](const Frame& f) {
    if (count >= capacity) return false;
    ring[(head + count) % maxCapacity] = f;
    ++count;
    ++offered;
    return true;
  });
  if (const uint64_t missed = to - from - offered; missed > 0) metrics::recordEventDropped(stream, missed);
  considered.store(to, std::memory_order_relaxed);
}

void StreamQueue::keepUp(uint64_t lag) {
  if (considered.load(std::memory_order_relaxed) + lag >= log->published()) return;
  std::lock_guard lock(mutex);
  catchUpLocked();
}

void StreamQueue::close() {
  {
    std::lock_guard lock(mutex);
    if (closed) return;
    catchUpLocked();  // what it was offered before the close counts, missed frames too
    closedAt = considered.load(std::memory_order_relaxed);
    closed = true;
  }
  if (eventFd >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(eventFd, &one, sizeof one);
  }
}

size_t StreamQueue::size() const {
  std::lock_guard lock(mutex);
  catchUpLocked();
  return count;
}

StreamQueue::Taken StreamQueue::take(Frame& out) {
  std::lock_guard lock(mutex);
  catchUpLocked();
  if (count > 0) {
    out = std::move(ring[head]);
    head = (head + 1) % maxCapacity;
    --count;
    return Taken::Item;
  }
  return closed ? Taken::Closed : Taken::Empty;
}

void StreamQueue::drainWakeFd() {
  uint64_t got;
  [[maybe_unused]] ssize_t r = ::read(eventFd, &got, sizeof got);
}

StreamQueue::Wake StreamQueue::wait(Frame& out, int otherFd, int timeoutMs) {
  for (;;) {
    auto taken = take(out);
    if (taken == Taken::Item) return Wake::Item;
    if (taken == Taken::Closed) return Wake::Closed;
    pollfd fds[2] = {{eventFd, POLLIN, 0}, {otherFd, POLLIN | POLLRDHUP, 0}};
    int n = ::poll(fds, otherFd >= 0 ? 2 : 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Wake::Other;
    if (fds[0].revents & POLLIN) {
      drainWakeFd();
      continue;  // look at the queue again
    }
    if (otherFd >= 0 && fds[1].revents != 0) return Wake::Other;
  }
}

}  // namespace evenkeel
