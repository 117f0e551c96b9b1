#include "events/subscriber_queue.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace evenkeel {

SubscriberQueue::SubscriberQueue(size_t cap) : capacity(cap), eventFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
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

bool SubscriberQueue::offer(std::shared_ptr<const PodMoveEvent> e) {
  std::lock_guard lock(mutex);
  if (closed || items.size() >= capacity) return false;
  items.push_back(std::move(e));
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
  return items.size();
}

SubscriberQueue::Taken SubscriberQueue::take(PodMoveEvent& out) {
  std::lock_guard lock(mutex);
  if (!items.empty()) {
    out = *items.front();
    items.pop_front();
    return Taken::Item;
  }
  return closed ? Taken::Closed : Taken::Empty;
}

SubscriberQueue::Wake SubscriberQueue::wait(PodMoveEvent& out, int otherFd, int timeoutMs) {
  for (;;) {
    auto taken = take(out);
    if (taken == Taken::Item) return Wake::Item;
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
