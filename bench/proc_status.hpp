// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:", "RssAnon:" ...), -1 when absent.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

inline long statusKiB(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  }
  return -1;
}
