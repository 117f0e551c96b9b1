// The frames a live stream's fan-out has published, numbered from 0 in order, the latest
// `capacity` of them kept: the one copy every stream queue reads its frames from. One writer
// (the fan-out, under its lock) appends; any number of readers copy out frames by number. Safe
// from any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace evenkeel {

// A ready-made stream frame ("data: {...}\n\n", "event: status\ndata: {...}\n\n"), shared by
// every stream that sends it: written once, never copied.
using Frame = std::shared_ptr<const std::string>;

class FrameLog {
 public:
  static constexpr uint64_t capacity = 1024;
  FrameLog();

  // Adds the next frame; returns how many have been published, this one included.
  uint64_t append(Frame frame);
  // How many have been published: the number the next frame will get.
  uint64_t published() const;
  // Calls `each(frame)` for the frames numbered `from` up to (not including) `to` that are still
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
  std::vector<Frame> ring;
};

}  // namespace evenkeel
