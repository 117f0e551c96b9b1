// The service's memory of its moves: the last 100, and the live subscriber queues (room for
// 10 each) that every new move is offered to. Emit never waits for a subscriber: a full queue
// misses the event. One lock guards history and subscribers. Readers are woken by threads of
// the bus's own (a few, so that ten thousand wake-ups take milliseconds, not tens of them), so
// that Emit costs no system call per subscriber. Every method is safe from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <string>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "events/pod_move_event.hpp"
#include "events/subscriber_queue.hpp"

namespace evenkeel {

inline constexpr size_t historyLimit = 100;
inline constexpr size_t subscriberRoom = 10;

class EventBus {
 public:
  EventBus();
  ~EventBus();
  void Emit(const PodMoveEvent& evt);
  std::vector<PodMoveEvent> History() const;
  // The history as `render` writes it, kept until the next Emit, so that a busy history view
  // renders once per move; render runs outside the lock.
  std::shared_ptr<const std::string> RenderedHistory(
      const std::function<std::string(const std::vector<PodMoveEvent>&)>& render) const;
  std::shared_ptr<SubscriberQueue> Subscribe();
  void Unsubscribe(const std::shared_ptr<SubscriberQueue>& ch);
  size_t SubscriberCount() const;

 private:
  mutable std::mutex mu;
  std::deque<PodMoveEvent> history;
  uint64_t emitted = 0;
  mutable uint64_t renderedAt = 0;
  mutable std::shared_ptr<const std::string> rendered;
  std::vector<std::shared_ptr<SubscriberQueue>> clients;  // a set, kept contiguous for Emit's walk

  // The wake-ups, under a lock of their own so that signalling never holds up the bus.
  std::mutex wakeMu;
  std::vector<std::shared_ptr<SubscriberQueue>> toWake;  // offered to, not yet handed to a waker
  std::vector<std::shared_ptr<SubscriberQueue>> waking;  // being signalled, from `wakingNext` on
  size_t wakingNext = 0;
  std::condition_variable wakeup;
  bool stopping = false;
  std::vector<std::thread> wakers;
  void wakeLoop();
};

std::shared_ptr<EventBus> NewEventBus();

}  // namespace evenkeel
