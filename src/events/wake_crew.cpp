#include "events/wake_crew.hpp"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace evenkeel {

namespace {
constexpr size_t slice = 64;  // descriptors a thread writes per turn

void signalFd(int fd) {
  uint64_t one = 1;
  // A full counter only means the reader has plenty of wake-ups pending already.
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}
}  // namespace

WakeCrew::WakeCrew(size_t count) {
  for (size_t i = 0; i < count; ++i) threads.emplace_back([this] { run(); });
}

WakeCrew::~WakeCrew() {
  {
    std::lock_guard lock(mu);
    stopping = true;
  }
  work.notify_all();
  for (auto& t : threads) t.join();
  for (int fd : toClose) ::close(fd);
}

void WakeCrew::wake(std::shared_ptr<const std::vector<int>> fds) {
  std::shared_ptr<const std::vector<int>> unwritten;  // released outside the lock
  const bool none = !fds || fds->empty();
  {
    std::lock_guard lock(mu);
    // The new list replaces what is still to be written: writing those afterwards would wake
    // their readers once for both lists anyway. So a burst of lists costs the last one only.
    unwritten.swap(pending);
    if (!none) pending = std::move(fds);
    next = 0;
  }
  if (none) return;
  // One thread: it calls the next when there is more than a slice. Waking them all from here
  // can cost the caller milliseconds on a busy machine, as the woken threads preempt it.
  work.notify_one();
}

void WakeCrew::close(int fd) {
  if (fd < 0) return;
  std::unique_lock lock(mu);
  if ((pending && next < pending->size()) || writing > 0) {
    toClose.push_back(fd);
    return;
  }
  lock.unlock();
  ::close(fd);
}

void WakeCrew::run() {
  // A batch thread never preempts the thread that woke it: the caller runs on undisturbed.
  sched_param none{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &none);
  std::vector<int> mine;
  std::unique_lock lock(mu);
  for (;;) {
    work.wait(lock, [&] { return stopping || (pending && next < pending->size()); });
    if (!pending || next == pending->size()) return;  // stopping, nothing left to write
    const std::vector<int>& list = *pending;
    size_t to = std::min(list.size(), next + slice);
    mine.assign(list.begin() + static_cast<long>(next), list.begin() + static_cast<long>(to));
    next = to;
    if (next < list.size()) work.notify_one();  // the next slice for another thread
    ++writing;
    lock.unlock();
    for (int fd : mine) {
      if (fd >= 0) signalFd(fd);
    }
    lock.lock();
    --writing;
    if ((!pending || next == pending->size()) && writing == 0) {
      pending.reset();  // the last reference may be this one: freed here, off the caller's way
      next = 0;
      for (int fd : toClose) ::close(fd);  // nothing handed over can hold them any more
      toClose.clear();
    }
  }
}

}  // namespace evenkeel
