#include "events/event_bus.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

#include "metrics/service_metrics.hpp"

namespace evenkeel {

std::shared_ptr<EventBus> NewEventBus() { return std::make_shared<EventBus>(); }

namespace {
constexpr size_t wakerCount = 4;
constexpr size_t wakeSlice = 64;  // queues a waker signals per turn
}  // namespace

EventBus::EventBus() {
  for (size_t i = 0; i < wakerCount; ++i) wakers.emplace_back([this] { wakeLoop(); });
}

EventBus::~EventBus() {
  {
    std::lock_guard lock(wakeMu);
    stopping = true;
  }
  wakeup.notify_all();
  for (auto& t : wakers) t.join();
}

void EventBus::Emit(const PodMoveEvent& evt) {
  auto shared = std::make_shared<const QueuedMove>(QueuedMove{evt, toJson(evt)});
  std::vector<std::shared_ptr<SubscriberQueue>> offered;
  {
    std::lock_guard lock(mu);
    if (history.size() == historyLimit) history.pop_front();
    history.push_back(evt);
    ++emitted;
    offered.reserve(clients.size());
    // The queues are separate allocations: fetching a few ahead overlaps their cache misses.
    constexpr size_t ahead = 8;
    for (size_t i = 0; i < clients.size(); ++i) {
      if (i + ahead < clients.size()) __builtin_prefetch(clients[i + ahead].get(), 1);
      if (clients[i]->offer(shared)) {
        offered.push_back(clients[i]);
      } else {
        metrics::recordEventDropped("moves");  // a full queue misses this one
      }
    }
  }
  if (offered.empty()) return;
  {
    std::lock_guard lock(wakeMu);
    if (toWake.empty()) {
      toWake.swap(offered);
    } else {
      toWake.insert(toWake.end(), offered.begin(), offered.end());
    }
  }
  // One waker: it calls the others. Waking them all from here can cost Emit milliseconds on a
  // busy machine, as the woken threads preempt this one.
  wakeup.notify_one();
}

// Signals the queues Emit offered to, outside the bus lock, a slice at a time, so that several
// wakers share a large batch.
void EventBus::wakeLoop() {
  // A batch thread never preempts the thread that woke it: Emit's caller runs on undisturbed.
  sched_param none{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &none);
  std::unique_lock lock(wakeMu);
  for (;;) {
    wakeup.wait(lock, [&] { return stopping || !toWake.empty() || wakingNext < waking.size(); });
    if (wakingNext >= waking.size()) {
      if (toWake.empty()) return;  // stopping, nothing left to signal
      waking.swap(toWake);
      toWake.clear();
      wakingNext = 0;
      wakeup.notify_all();  // the other wakers share it
    }
    size_t from = wakingNext, to = std::min(waking.size(), from + wakeSlice);
    wakingNext = to;
    std::vector<std::shared_ptr<SubscriberQueue>> slice(std::make_move_iterator(waking.begin() + static_cast<long>(from)),
                                                        std::make_move_iterator(waking.begin() + static_cast<long>(to)));
    if (wakingNext >= waking.size()) {
      waking.clear();
      wakingNext = 0;
    }
    lock.unlock();
    for (const auto& q : slice) q->signal();
    slice.clear();  // drop the queues outside the lock
    lock.lock();
  }
}

std::vector<PodMoveEvent> EventBus::History() const {
  std::lock_guard lock(mu);
  return {history.begin(), history.end()};
}

std::shared_ptr<const std::string> EventBus::RenderedHistory(
    const std::function<std::string(const std::vector<PodMoveEvent>&)>& render) const {
  std::vector<PodMoveEvent> copy;
  uint64_t at = 0;
  {
    std::lock_guard lock(mu);
    if (rendered && renderedAt == emitted) return rendered;
    copy.assign(history.begin(), history.end());
    at = emitted;
  }
  auto body = std::make_shared<const std::string>(render(copy));
  std::lock_guard lock(mu);
  if (emitted == at) {  // no move came in meanwhile: this is the current history
    rendered = body;
    renderedAt = at;
  }
  return body;
}

std::shared_ptr<SubscriberQueue> EventBus::Subscribe() {
  auto q = std::make_shared<SubscriberQueue>(subscriberRoom);
  std::lock_guard lock(mu);
  clients.push_back(q);
  metrics::recordStreamSubscriber("moves", 1);
  return q;
}

void EventBus::Unsubscribe(const std::shared_ptr<SubscriberQueue>& ch) {
  std::lock_guard lock(mu);
  auto at = std::find(clients.begin(), clients.end(), ch);
  if (at != clients.end()) {
    *at = std::move(clients.back());
    clients.pop_back();
    metrics::recordStreamSubscriber("moves", -1);
  }
  ch->close();
}

size_t EventBus::SubscriberCount() const {
  std::lock_guard lock(mu);
  return clients.size();
}

}  // namespace evenkeel
