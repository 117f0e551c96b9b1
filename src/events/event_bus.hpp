// The service's memory of its moves: the last 100, and the live subscriber queues (room for
// 10 each) that every new move is offered to. Emit never waits for a subscriber: a full queue
// misses the event. One lock guards history and subscribers.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "events/pod_move_event.hpp"
#include "events/subscriber_queue.hpp"

namespace evenkeel {

inline constexpr size_t historyLimit = 100;
inline constexpr size_t subscriberRoom = 10;

class EventBus {
 public:
  void Emit(const PodMoveEvent& evt);
  std::vector<PodMoveEvent> History() const;
  std::shared_ptr<SubscriberQueue> Subscribe();
  void Unsubscribe(const std::shared_ptr<SubscriberQueue>& ch);
  size_t SubscriberCount() const;

 private:
  mutable std::mutex mu;
  std::deque<PodMoveEvent> history;
  std::unordered_set<std::shared_ptr<SubscriberQueue>> clients;
};

std::shared_ptr<EventBus> NewEventBus();

}  // namespace evenkeel
