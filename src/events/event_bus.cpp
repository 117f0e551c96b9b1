#include "events/event_bus.hpp"

namespace evenkeel {

std::shared_ptr<EventBus> NewEventBus() { return std::make_shared<EventBus>(); }

void EventBus::Emit(const PodMoveEvent& evt) {
  std::lock_guard lock(mu);
  if (history.size() == historyLimit) history.pop_front();
  history.push_back(evt);
  for (const auto& q : clients) q->tryPut(evt);  // a full queue misses this one
}

std::vector<PodMoveEvent> EventBus::History() const {
  std::lock_guard lock(mu);
  return {history.begin(), history.end()};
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
