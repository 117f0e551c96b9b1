#include "events/subscriber_queue.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>

namespace evenkeel {

SubscriberQueue::SubscriberQueue(size_t cap) : capacity(std::min(cap, maxCapacity)), eventFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (eventFd < 0) eventFdErrno = errno;
}

SubscriberQueue::~SubscriberQueue() {
  if (eventFd >= 0) ::close(eventFd);
}

namespace {
void signalFd(int fd) {
  if (fd < 0) return;
  uint64_t one = 1;
  // A full counter only means the reader has plenty of wake-ups pending already.
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}
}  // namespace

bool SubscriberQueue::offer(std::shared_ptr<const QueuedMove> e) {
  std::lock_guard lock(mutex);
  if (closed || count >= capacity) return false;
  ring[(head + count) % maxCapacity] = std::move(e);
  ++count;
  return true;
}

void SubscriberQueue::signal() { signalFd(eventFd); }

void SubscriberQueue::close() {
  {
    std::lock_guard lock(mutex);
    closed = true;
  }
  signalFd(eventFd);
}

size_t SubscriberQueue::size() const {
  std::lock_guard lock(mutex);
  return count;
}

SubscriberQueue::Taken SubscriberQueue::take(std::shared_ptr<const QueuedMove>& out) {
  std::lock_guard lock(mutex);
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
      uint64_t count;
      [[maybe_unused]] ssize_t r = ::read(eventFd, &count, sizeof count);
      continue;  // look at the queue again
    }
    if (otherFd >= 0 && fds[1].revents != 0) return Wake::Other;
  }
}

}  // namespace evenkeel
