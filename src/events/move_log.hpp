// The moves the bus has published, numbered from 0 in order, the latest `capacity` of them kept:
// the one copy every live stream reads its moves from. One writer (the bus, under its lock)
// appends; any number of readers copy out moves by number. Safe from any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "events/pod_move_event.hpp"

namespace evenkeel {

// A move as the streams send it: one copy for all of them, written as JSON once.
struct QueuedMove {
  PodMoveEvent Event;
  std::string Json;
};

class MoveLog {
 public:
  static constexpr uint64_t capacity = 1024;
  MoveLog();

  // Adds the next move; returns how many have been published, this one included.
  uint64_t append(std::shared_ptr<const QueuedMove> move);
  // How many have been published: the number the next move will get.
  uint64_t published() const;
  // Calls `each(move)` for the moves numbered `from` up to (not including) `to` that are still
  // kept, oldest first, until `each` returns false.
  template <typename F>
  void read(uint64_t from, uint64_t to, F&& each) const {
    std::lock_guard lock(mu);
    to = std::min(to, count);
    if (count > capacity) from = std::max(from, count - capacity);
    for (; from < to; ++from) {
      if (!each(ring[from % capacity])) return;
    }
  }

 private:
  mutable std::mutex mu;
  uint64_t count = 0;
  std::vector<std::shared_ptr<const QueuedMove>> ring;
};

}  // namespace evenkeel
