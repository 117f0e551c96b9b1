// Captures the common log's lines for a test and restores stderr afterwards.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "log.hpp"

struct LogCapture {
  LogCapture() {
    evenkeel::setLogSink([this](std::string_view line) {
      std::lock_guard lock(mutex);
      // Drop the "YYYY/MM/DD HH:MM:SS " stamp (20 bytes) and the newline: tests compare messages.
      std::string msg(line.substr(20));
      if (!msg.empty() && msg.back() == '\n') msg.pop_back();
      lines.push_back(msg);
      raw.emplace_back(line);
    });
  }
  ~LogCapture() { evenkeel::setLogSink({}); }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return lines;
  }
  void clear() {
    std::lock_guard lock(mutex);
    lines.clear();
    raw.clear();
  }
  size_t count(const std::string& msg) {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (const auto& l : lines) n += l == msg;
    return n;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::string> raw;
};
