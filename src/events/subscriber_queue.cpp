#include "events/subscriber_queue.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "metrics/service_metrics.hpp"

namespace evenkeel {

SubscriberQueue::SubscriberQueue(size_t cap) : SubscriberQueue(cap, std::make_shared<MoveLog>(), 0, nullptr) {}

SubscriberQueue::SubscriberQueue(size_t cap, std::shared_ptr<const MoveLog> movesFrom, uint64_t from,
                                 std::shared_ptr<WakeCrew> wakeCrew)
    : capacity(std::min(cap, maxCapacity)),
      eventFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      log(std::move(movesFrom)),
      crew(std::move(wakeCrew)),
      considered(from) {
  if (eventFd < 0) eventFdErrno = errno;
}

SubscriberQueue::~SubscriberQueue() {
  if (crew) {
    crew->close(eventFd);  // it may be in a list of wake-ups still being written
  } else if (eventFd >= 0) {
    ::close(eventFd);
  }
}

// Offers the queue, in order, every move published since it was last brought up to date (up to
// the close). No item was taken meanwhile (taking comes here first), so each move finds the
// queue as full as it would have found it when it was published.
void SubscriberQueue::catchUpLocked() const {
  const uint64_t from = considered.load(std::memory_order_relaxed);
  const uint64_t to = closed ? closedAt : log->published();
  if (from >= to) return;
  uint64_t offered = 0;
  log->read(from, to, [&](const std::shared_ptr<const QueuedMove>& m) {
    if (count >= capacity) return false;
    ring[(head + count) % maxCapacity] = m;
    ++count;
    ++offered;
    return true;
  });
  if (const uint64_t missed = to - from - offered; missed > 0) metrics::recordEventDropped("moves", missed);
  considered.store(to, std::memory_order_relaxed);
}

void SubscriberQueue::keepUp(uint64_t lag) {
  if (considered.load(std::memory_order_relaxed) + lag >= log->published()) return;
  std::lock_guard lock(mutex);
  catchUpLocked();
}

void SubscriberQueue::close() {
  {
    std::lock_guard lock(mutex);
    if (closed) return;
    catchUpLocked();  // what it was offered before the close counts, missed moves too
    closedAt = considered.load(std::memory_order_relaxed);
    closed = true;
  }
  if (eventFd >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(eventFd, &one, sizeof one);
  }
}

size_t SubscriberQueue::size() const {
  std::lock_guard lock(mutex);
  catchUpLocked();
  return count;
}

SubscriberQueue::Taken SubscriberQueue::take(std::shared_ptr<const QueuedMove>& out) {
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

SubscriberQueue::Wake SubscriberQueue::wait(PodMoveEvent& out, int otherFd, int timeoutMs) {
  for (;;) {
    std::shared_ptr<const QueuedMove> item;
    auto taken = take(item);
    if (taken == Taken::Item) {
      out = item->Event;
      return Wake::Item;
    }
    if (taken == Taken::Closed) return Wake::Closed;
    pollfd fds[2] = {{eventFd, POLLIN, 0}, {otherFd, POLLIN | POLLRDHUP, 0}};
    int n = ::poll(fds, otherFd >= 0 ? 2 : 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Wake::Other;
    if (fds[0].revents & POLLIN) {
      uint64_t got;
      [[maybe_unused]] ssize_t r = ::read(eventFd, &got, sizeof got);
      continue;  // look at the queue again
    }
    if (otherFd >= 0 && fds[1].revents != 0) return Wake::Other;
  }
}

}  // namespace evenkeel
