// The moves one live stream has yet to send: a bounded first-in first-out queue with one reader
// (the stream handler), filled from the bus's MoveLog. Every published move is offered to the
// queue in order; a full queue misses it. The queue takes its moves from the log itself, when
// the reader asks (and when the bus sees it fall far behind), so publishing a move touches no
// queue. Whether a move found the queue full is decided exactly as if it had been put in when it
// was published: the reader is the only one to take, and it brings the queue up to date first.
// The reader can wait for an item and for another file descriptor (its connection) at once, or
// take without waiting and watch wakeFd() in its own event loop; after close the reader drains
// what is left, then ends. Every method is safe from any thread.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "events/move_log.hpp"
#include "events/wake_crew.hpp"

namespace evenkeel {

class SubscriberQueue {
 public:
  static constexpr size_t maxCapacity = 16;  // the ring lives inside the queue
  // A queue of its own, that nothing is published to (for tests of waiting).
  explicit SubscriberQueue(size_t capacity);
  // Offered every move of `log` numbered `from` on; its eventfd is closed through `crew`, which
  // the bus wakes it with. `capacity` is at most maxCapacity.
  SubscriberQueue(size_t capacity, std::shared_ptr<const MoveLog> log, uint64_t from, std::shared_ptr<WakeCrew> crew);
  ~SubscriberQueue();
  SubscriberQueue(const SubscriberQueue&) = delete;
  SubscriberQueue& operator=(const SubscriberQueue&) = delete;

  // Offered nothing published from now on; wakes the reader, who drains what it has, then ends.
  void close();
  // For the bus: brings the queue up to date when its reader lags more than `lag` moves behind,
  // so that the moves it kept room for are taken before the log forgets them (and the moves it
  // missed are counted).
  void keepUp(uint64_t lag);

  enum class Taken { Item, Empty, Closed };
  // Takes the oldest item into `out` without waiting; Closed once closed and drained.
  Taken take(std::shared_ptr<const QueuedMove>& out);
  // Readable once something was published or the queue was closed (an event loop waits on it,
  // then reads the counter and calls take); -1 when no eventfd could be made (see `wakeFdError`).
  int wakeFd() const { return eventFd; }
  int wakeFdError() const { return eventFdErrno; }

  enum class Wake { Item, Closed, Other };
  // Waits until an item can be taken (into `out`), the queue is closed and drained, or `otherFd`
  // (when not -1) reports any event. `timeoutMs` -1 waits for ever; on timeout returns Other.
  Wake wait(PodMoveEvent& out, int otherFd = -1, int timeoutMs = -1);

  // The items waiting, up to date with what has been published.
  size_t size() const;

 private:
  void catchUpLocked() const;  // under `mutex`

  mutable std::mutex mutex;
  mutable size_t head = 0;  // the oldest item
  mutable size_t count = 0;
  bool closed = false;
  uint64_t closedAt = 0;  // once closed: the moves published before, the last ones offered
  const size_t capacity;
  int eventFd = -1;  // readable once something was published or the queue was closed
  int eventFdErrno = 0;
  std::shared_ptr<const MoveLog> log;
  std::shared_ptr<WakeCrew> crew;
  mutable std::atomic<uint64_t> considered;  // the number of the next move not yet offered
  mutable std::array<std::shared_ptr<const QueuedMove>, maxCapacity> ring;
};

}  // namespace evenkeel
