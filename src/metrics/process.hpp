// The standard process metrics, read from /proc at each scrape: CPU time, resident and virtual
// memory, open and allowed file descriptors, start time. Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace evenkeel::metrics {

struct ProcessStats {
  double cpuSeconds = 0;        // user + system
  double residentBytes = 0;
  double virtualBytes = 0;
  double startTimeSeconds = 0;  // since the Unix epoch
};

// Reads a /proc/PID/stat line (the command may hold blanks and parentheses). `bootTime` is
// btime of /proc/stat; `ticksPerSecond` and `pageSize` as sysconf gives them.
std::optional<ProcessStats> parseProcStat(std::string_view stat, double bootTime, long ticksPerSecond, long pageSize);

// Appends process_cpu_seconds_total, process_resident_memory_bytes, process_virtual_memory_bytes,
// process_start_time_seconds, process_open_fds and process_max_fds; what cannot be read is left out.
void renderProcessMetrics(std::string& out);

}  // namespace evenkeel::metrics
