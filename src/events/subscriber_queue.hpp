// A bounded first-in first-out queue of moves for one live stream: one writer (the bus) and one
// reader (the stream handler). Put never waits; the reader can wait for an item and for another
// file descriptor (its connection) at once, or take without waiting and watch wakeFd() in its
// own event loop; after close the reader drains what is left, then ends. Items are shared by
// every queue they were put in and carry their JSON form, made once.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "events/pod_move_event.hpp"

namespace evenkeel {

// A move as the queues hold it: one copy for all of them, written as JSON once.
struct QueuedMove {
  PodMoveEvent Event;
  std::string Json;
};

class SubscriberQueue {
 public:
  static constexpr size_t maxCapacity = 16;  // the ring lives inside the queue
  explicit SubscriberQueue(size_t capacity);  // at most maxCapacity
  ~SubscriberQueue();
  SubscriberQueue(const SubscriberQueue&) = delete;
  SubscriberQueue& operator=(const SubscriberQueue&) = delete;

  // Puts without waking the reader; false when the queue is full or closed. Never blocks.
  bool offer(std::shared_ptr<const QueuedMove> e);
  // Wakes the reader (after one or more offers).
  void signal();
  void close();

  enum class Taken { Item, Empty, Closed };
  // Takes the oldest item into `out` without waiting; Closed once closed and drained.
  Taken take(std::shared_ptr<const QueuedMove>& out);
  // Readable once something was put or the queue was closed (an event loop waits on it, then
  // reads the counter and calls take); -1 when no eventfd could be made (see `wakeFdError`).
  int wakeFd() const { return eventFd; }
  int wakeFdError() const { return eventFdErrno; }

  enum class Wake { Item, Closed, Other };
  // Waits until an item can be taken (into `out`), the queue is closed and drained, or `otherFd`
  // (when not -1) reports any event. `timeoutMs` -1 waits for ever; on timeout returns Other.
  Wake wait(PodMoveEvent& out, int otherFd = -1, int timeoutMs = -1);

  size_t size() const;

 private:
  // What a put touches first, together in one cache line: the lock and the ring's state.
  mutable std::mutex mutex;
  size_t head = 0;  // the oldest item
  size_t count = 0;
  bool closed = false;
  const size_t capacity;
  int eventFd = -1;  // readable once something was put or the queue was closed
  int eventFdErrno = 0;
  std::array<std::shared_ptr<const QueuedMove>, maxCapacity> ring;
};

}  // namespace evenkeel
