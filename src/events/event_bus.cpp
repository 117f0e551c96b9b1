#include "events/event_bus.hpp"

namespace evenkeel {

std::shared_ptr<EventBus> NewEventBus() { return std::make_shared<EventBus>(); }

EventBus::EventBus() : waker([this] { wakeLoop(); }) {}

EventBus::~EventBus() {
  {
    std::lock_guard lock(mu);
    stopping = true;
  }
  wakeup.notify_one();
  waker.join();
}

void EventBus::Emit(const PodMoveEvent& evt) {
  auto shared = std::make_shared<const PodMoveEvent>(evt);
  {
    std::lock_guard lock(mu);
    if (history.size() == historyLimit) history.pop_front();
    history.push_back(evt);
    ++emitted;
    for (const auto& q : clients) {
      if (q->offer(shared)) toWake.push_back(q);  // a full queue misses this one
    }
  }
  wakeup.notify_one();
}

// Signals the queues Emit offered to, outside the bus lock: a thousand wake-ups cost
// milliseconds that neither Emit nor a new subscriber should wait for.
void EventBus::wakeLoop() {
  std::unique_lock lock(mu);
  for (;;) {
    wakeup.wait(lock, [&] { return stopping || !toWake.empty(); });
    if (toWake.empty()) return;  // stopping, nothing left to signal
    auto batch = std::move(toWake);
    toWake.clear();
    lock.unlock();
    for (const auto& q : batch) q->signal();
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
  clients.insert(q);
  return q;
}

void EventBus::Unsubscribe(const std::shared_ptr<SubscriberQueue>& ch) {
  std::lock_guard lock(mu);
  clients.erase(ch);
  ch->close();
}

size_t EventBus::SubscriberCount() const {
  std::lock_guard lock(mu);
  return clients.size();
}

}  // namespace evenkeel
