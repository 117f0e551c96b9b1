// The service's memory of its moves: the last 100, and the live subscriber queues (room for
// 10 each) that every new move is offered to. Emit never waits for a subscriber: a full queue
// misses the event. One lock guards history and subscribers. A move is published once, to a
// log the queues take their moves from when their readers ask, and the readers are woken by
// threads of the bus's own (a few, so that ten thousand wake-ups take milliseconds, not tens of
// them): Emit costs neither a system call nor a visit per subscriber. Every method is safe from
// any thread.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <memory>
#include <mutex>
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
  // Brings every queue up to date with the moves published, so that the moves full queues
  // missed are counted now rather than when their readers next look (for the metrics).
  void CountMissed();

 private:
  mutable std::mutex mu;
  std::deque<PodMoveEvent> history;
  uint64_t emitted = 0;
  mutable uint64_t renderedAt = 0;
  mutable std::shared_ptr<const std::string> rendered;
  std::shared_ptr<MoveLog> log;
  std::shared_ptr<WakeCrew> crew;
  std::vector<std::shared_ptr<SubscriberQueue>> clients;  // a set
  std::vector<int> wakeFds;  // the clients' eventfds, in the same order
  // What Emit hands the crew: a copy of `wakeFds`, made by the first Emit after the subscribers
  // changed (which drop it), so that a move costs no copy of thousands of descriptors.
  std::shared_ptr<const std::vector<int>> wakeList;
  size_t keepUpNext = 0;     // the next of `clients` that Emit looks at for falling behind
};

std::shared_ptr<EventBus> NewEventBus();

}  // namespace evenkeel
