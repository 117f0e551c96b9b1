// The one fan-out of a live stream (the moves of /api/stream, the page's frames of /api/live):
// frames published once, to a log the subscribers' queues take them from when their readers
// ask, and the readers woken by threads of the fan-out's own (a few, so that ten thousand
// wake-ups take milliseconds, not tens of them): publishing costs neither a system call nor a
// visit per subscriber. Emit never waits for a subscriber: a full queue misses the frame. The
// subscriber count and the frames missed are counted under the stream's name. One lock guards
// the subscribers; every method is safe from any thread. An owner that keeps state of its own
// beside the frames may call publish and subscribe under its own lock (never the other way).
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "events/frame_log.hpp"
#include "events/stream_queue.hpp"
#include "events/wake_crew.hpp"

namespace evenkeel {

class StreamFanout {
 public:
  // `room`: the frames each subscriber's queue holds; `stream`: a literal, for the metrics.
  StreamFanout(size_t room, std::string_view stream);
  ~StreamFanout();
  StreamFanout(const StreamFanout&) = delete;
  StreamFanout& operator=(const StreamFanout&) = delete;

  // Offers the frames, in order, to every subscriber, and wakes them once.
  void publish(std::span<const Frame> frames);
  void publish(Frame frame) { publish(std::span<const Frame>(&frame, 1)); }
  // A queue offered every frame published from now on, after `first` (when not null).
  std::shared_ptr<StreamQueue> subscribe(Frame first = nullptr);
  void unsubscribe(const std::shared_ptr<StreamQueue>& q);
  size_t subscriberCount() const;
  // Brings every queue up to date with the frames published, so that the frames full queues
  // missed are counted now rather than when their readers next look (for the metrics).
  void countMissed();

 private:
  const size_t room;
  const std::string_view stream;
  mutable std::mutex mu;
  std::shared_ptr<FrameLog> log;
  std::shared_ptr<WakeCrew> crew;
  std::vector<std::shared_ptr<StreamQueue>> clients;  // a set
  std::vector<int> wakeFds;  // the clients' eventfds, in the same order
  // What publish hands the crew: a copy of `wakeFds`, made by the first publish after the
  // subscribers changed (which drop it), so that a frame costs no copy of thousands of descriptors.
  std::shared_ptr<const std::vector<int>> wakeList;
  size_t keepUpNext = 0;  // the next of `clients` that publish looks at for falling behind
};

}  // namespace evenkeel
