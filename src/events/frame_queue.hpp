// A bounded first-in first-out queue of ready-made stream frames for one live stream: one
// writer, one reader. Offer never waits (a full queue misses the frame); the reader can wait for
// a frame and for its connection at once, or take without waiting and watch fd() itself.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace evenkeel {

class FrameQueue {
 public:
  explicit FrameQueue(size_t capacity);
  ~FrameQueue();
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;

  using Frame = std::shared_ptr<const std::string>;

  // False when full or closed. Does not wake the reader: call signal() after the offers.
  bool offer(Frame f);
  void signal();
  void close();

  // The next frame, or null when there is none (yet, or after close: see isClosed).
  Frame take();
  bool isClosed() const;
  // Readable once something was offered or the queue was closed; read it empty with drainFd.
  int fd() const { return eventFd; }
  void drainFd();

  enum class Wake { Item, Closed, Other };
  // Waits until a frame can be taken (into `out`), the queue is closed and drained, `otherFd`
  // (when not -1) reports any event, or `timeoutMs` (-1: for ever) passes (Other).
  Wake wait(Frame& out, int otherFd = -1, int timeoutMs = -1);

 private:
  const size_t capacity;
  mutable std::mutex mutex;
  std::deque<Frame> items;
  bool closed = false;
  int eventFd = -1;
};

}  // namespace evenkeel
