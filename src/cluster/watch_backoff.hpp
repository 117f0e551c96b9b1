// The pause before a list or watch is tried again after a failure, as Kubernetes' reflectors
// pause: from `initial`, doubling to `max`, each pause drawn at random between the step and
// twice it (so that many replicas do not retry in step), back to `initial` after a success.
// One per loop; not shared between threads.
#pragma once

#include <algorithm>
#include <chrono>
#include <random>

namespace evenkeel {

class WatchBackoff {
 public:
  WatchBackoff(std::chrono::milliseconds initial, std::chrono::milliseconds max)
      : initial(initial), max(max), step(initial), random(std::random_device{}()) {}

  std::chrono::milliseconds next() {
    auto base = step;
    step = std::min(step * 2, max);
    std::uniform_real_distribution<double> jitter(1.0, 2.0);
    return std::chrono::milliseconds(static_cast<int64_t>(static_cast<double>(base.count()) * jitter(random)));
  }
  void reset() { step = initial; }

 private:
  const std::chrono::milliseconds initial, max;
  std::chrono::milliseconds step;
  std::mt19937_64 random;
};

}  // namespace evenkeel
