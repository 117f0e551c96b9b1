#include "events/frame_log.hpp"

#include <utility>

namespace evenkeel {

FrameLog::FrameLog() : ring(capacity) {}

uint64_t FrameLog::append(Frame frame) {
  Frame forgotten;  // freed outside the lock
  std::lock_guard lock(mu);
  forgotten = std::exchange(ring[count % capacity], std::move(frame));
  return ++count;
}

uint64_t FrameLog::published() const {
  std::lock_guard lock(mu);
  return count;
}

}  // namespace evenkeel
