// A bounded first-in first-out queue of moves for one live stream: one writer (the bus) and one
// reader (the stream handler). Put never waits; the reader can wait for an item and for another
// file descriptor (its connection) at once; after close the reader drains what is left, then ends.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "events/pod_move_event.hpp"

namespace evenkeel {

class SubscriberQueue {
 public:
  explicit SubscriberQueue(size_t capacity);
  ~SubscriberQueue();
  SubscriberQueue(const SubscriberQueue&) = delete;
  SubscriberQueue& operator=(const SubscriberQueue&) = delete;

  // Puts without waking the reader; false when the queue is full or closed. Never blocks.
  bool offer(std::shared_ptr<const PodMoveEvent> e);
  // Wakes the reader (after one or more offers).
  void signal();
  void close();

  enum class Taken { Item, Empty, Closed };
  // Takes the oldest item into `out` without waiting; Closed once closed and drained.
  Taken take(PodMoveEvent& out);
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
  const size_t capacity;
  mutable std::mutex mutex;
  std::deque<std::shared_ptr<const PodMoveEvent>> items;  // shared: one copy for all queues
  bool closed = false;
  int eventFd = -1;  // readable once something was put or the queue was closed
  int eventFdErrno = 0;
};

}  // namespace evenkeel
