// The service process's resource use over the run: one sample a second, and the level of a
// stretch of samples, to judge whether memory, threads and descriptors stay flat. Single-threaded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace soak {

struct Sample {
  double seconds;  // since the start of the run
  long rssKiB;
  int threads;
  int fds;
};

Sample sample(pid_t pid, std::chrono::steady_clock::time_point start);

// Memory by its peak (a high-water mark that must not creep up); threads and descriptors by
// their median, because their peaks only say how many connections happened to be open at one
// sampling moment, while a leak lifts the whole level.
struct Level {
  long peakRssKiB = 0;
  int medianThreads = 0, medianFds = 0;
};

// The level of the samples taken in [from, to) seconds.
Level levelOf(const std::vector<Sample>& samples, double from, double to);

}  // namespace soak
