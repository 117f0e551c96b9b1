// The service's memory of its moves: the last 100, and the live stream of them (/api/stream):
// every move goes out once, as the frame "data: {json}\n\n", through the stream's fan-out
// (room for 10 frames a subscriber; see stream_fanout.hpp). Emit never waits for a subscriber:
// a full queue misses the move, and Emit costs neither a system call nor a visit per
// subscriber. Every method is safe from any thread.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "events/pod_move_event.hpp"
#include "events/stream_fanout.hpp"

namespace evenkeel {

inline constexpr size_t historyLimit = 100;
inline constexpr size_t subscriberRoom = 10;

// A move's frame on /api/stream: "data: ", its JSON, an empty line.
Frame moveFrame(const PodMoveEvent& e);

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
  std::shared_ptr<StreamQueue> Subscribe();
  void Unsubscribe(const std::shared_ptr<StreamQueue>& q);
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
  StreamFanout stream;
};

std::shared_ptr<EventBus> NewEventBus();

}  // namespace evenkeel
