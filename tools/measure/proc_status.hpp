// A number from a process's /proc/PID/status ("VmRSS:", "VmHWM:", "RssAnon:" in KiB, "Threads:"
// as a count), -1 when absent. For the benchmarks, the soak and tests that watch a process.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

inline long procStatus(std::string_view key, const std::string& pid = "self") {
  std::ifstream in("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  }
  return -1;
}
