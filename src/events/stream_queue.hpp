// The frames one live stream has yet to send: a bounded first-in first-out queue with one reader
// (the stream handler), filled from its fan-out's FrameLog. Every published frame is offered to
// the queue in order; a full queue misses it (counted as dropped under the stream's name). The
// queue takes its frames from the log itself, when the reader asks (and when the fan-out sees it
// fall far behind), so publishing a frame touches no queue. Whether a frame found the queue full
// is decided exactly as if it had been put in when it was published: the reader is the only one
// to take, and it brings the queue up to date first. A queue may start with a frame of its own
// (the live stream's current status), which takes one place like any other.
// The reader can wait for a frame and for another file descriptor (its connection) at once, or
// take without waiting and watch wakeFd() in its own event loop; after close the reader drains
// what is left, then ends. Every method is safe from any thread.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

#include "events/frame_log.hpp"
#include "events/wake_crew.hpp"

namespace evenkeel {

class StreamQueue {
 public:
  static constexpr size_t maxCapacity = 16;  // the ring lives inside the queue
  // A queue of its own, that nothing is published to (for tests of waiting).
  explicit StreamQueue(size_t capacity);
  // Offered every frame of `log` numbered `from` on, after `first` (when not null); its eventfd
  // is closed through `crew`, which the fan-out wakes it with. `capacity` is at most
  // maxCapacity; `stream` (a literal: it is kept) names it in the dropped-frames metric.
  StreamQueue(size_t capacity, std::shared_ptr<const FrameLog> log, uint64_t from, std::shared_ptr<WakeCrew> crew,
              std::string_view stream, Frame first = nullptr);
  ~StreamQueue();
  StreamQueue(const StreamQueue&) = delete;
  StreamQueue& operator=(const StreamQueue&) = delete;

  // Offered nothing published from now on; wakes the reader, who drains what it has, then ends.
  void close();
  // For the fan-out: brings the queue up to date when its reader lags more than `lag` frames
  // behind, so that the frames it kept room for are taken before the log forgets them (and the
  // frames it missed are counted).
  void keepUp(uint64_t lag);

  enum class Taken { Item, Empty, Closed };
  // Takes the oldest frame into `out` without waiting; Closed once closed and drained.
  Taken take(Frame& out);
  // Readable once something was published or the queue was closed (an event loop waits on it,
  // then reads the counter and calls take); -1 when no eventfd could be made (see `wakeFdError`).
  int wakeFd() const { return eventFd; }
  int wakeFdError() const { return eventFdErrno; }
  // Reads the eventfd's counter, so that it waits for the next wake-up.
  void drainWakeFd();

  enum class Wake { Item, Closed, Other };
  // Waits until a frame can be taken (into `out`), the queue is closed and drained, or `otherFd`
  // (when not -1) reports any event. `timeoutMs` -1 waits for ever; on timeout returns Other.
  Wake wait(Frame& out, int otherFd = -1, int timeoutMs = -1);

  // The frames waiting, up to date with what has been published.
  size_t size() const;

 private:
  void catchUpLocked() const;  // under `mutex`

  mutable std::mutex mutex;
  mutable size_t head = 0;  // the oldest frame
  mutable size_t count = 0;
  bool closed = false;
  uint64_t closedAt = 0;  // once closed: the frames published before, the last ones offered
  const size_t capacity;
  const std::string_view stream;
  int eventFd = -1;  // readable once something was published or the queue was closed
  int eventFdErrno = 0;
  std::shared_ptr<const FrameLog> log;
  std::shared_ptr<WakeCrew> crew;
  mutable std::atomic<uint64_t> considered;  // the number of the next frame not yet offered
  mutable std::array<Frame, maxCapacity> ring;
};

}  // namespace evenkeel
