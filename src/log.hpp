// The common log: whole lines on standard error, "YYYY/MM/DD HH:MM:SS message".
// Each line is one write under one lock, so lines of different threads never interleave.
// logf formats with {fmt}; logJoin joins values with single blanks (lists as [a b]).
#pragma once

#include <chrono>
#include <concepts>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "error.hpp"

namespace evenkeel {

// Writes one message as one line; a message that already ends in '\n' gets none added. Control
// characters inside it are escaped (\n, \r, \t, \xHH; C1 controls as \u0080 to \u009f), so
// that one message is always one line whatever names and error texts it carries.
void logLine(std::string_view message);

// The duration form of the log: 30s, 1m0s, 1h0m0s, 24h0m0s, 0s, -5s, 1.5s, 500ms.
std::string formatDuration(std::chrono::nanoseconds d);

template <typename... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

namespace logdetail {
inline void append(std::string& out, std::string_view s) { out += s; }
inline void append(std::string& out, const char* s) { out += s; }
inline void append(std::string& out, const std::string& s) { out += s; }
inline void append(std::string& out, std::chrono::nanoseconds d) { out += formatDuration(d); }
void append(std::string& out, const Error& e);
void append(std::string& out, const std::vector<std::string>& names);
template <std::integral T>
void append(std::string& out, T v) {
  out += fmt::format("{}", v);
}
}  // namespace logdetail

// The joined form: every two values separated by one blank.
template <typename... Args>
void logJoin(const Args&... args) {
  std::string line;
  bool first = true;
  ((line += first ? "" : " ", first = false, logdetail::append(line, args)), ...);
  logLine(line);
}

// Extra methods (for testing and benchmarks).

// Replaces where finished lines go (tests capture them); an empty function restores stderr.
void setLogSink(std::function<void(std::string_view line)> sink);

}  // namespace evenkeel
