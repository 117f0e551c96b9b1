#include "metrics/process.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "metrics/registry.hpp"

namespace evenkeel::metrics {

namespace {

std::optional<double> bootTimeSeconds() {
  std::ifstream in("/proc/stat");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("btime ")) {
      long long v = 0;
      auto r = std::from_chars(line.data() + 6, line.data() + line.size(), v);
      if (r.ec == std::errc()) return static_cast<double>(v);
    }
  }
  return std::nullopt;
}

std::optional<double> openFds() {
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return std::nullopt;
  double n = 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n - 1;  // the directory being read is open too
}

}  // namespace

std::optional<ProcessStats> parseProcStat(std::string_view stat, double bootTime, long ticksPerSecond, long pageSize) {
  // Fields after the command, which ends at the last ')': state is field 3, utime 14, stime 15,
  // starttime 22, vsize 23, rss 24 (man 5 proc).
  size_t close = stat.rfind(')');
  if (close == std::string_view::npos || ticksPerSecond <= 0) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  double fields[25] = {};
  int field = 2;
  size_t i = 0;
  while (field < 24) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    if (i >= rest.size()) return std::nullopt;
    size_t end = rest.find(' ', i);
    if (end == std::string_view::npos) end = rest.size();
    ++field;
    if (field >= 14) {
      // Every field is a decimal integer; reading them as such keeps the floating-point parser
      // (and with it libm) out of the service binary.
      long long v = 0;
      auto r = std::from_chars(rest.data() + i, rest.data() + end, v);
      if (r.ec != std::errc() || r.ptr != rest.data() + end) return std::nullopt;
      fields[field] = static_cast<double>(v);
    }
    i = end;
  }
  double ticks = static_cast<double>(ticksPerSecond);
  return ProcessStats{.cpuSeconds = (fields[14] + fields[15]) / ticks,
                      .residentBytes = fields[24] * static_cast<double>(pageSize),
                      .virtualBytes = fields[23],
                      .startTimeSeconds = bootTime + fields[22] / ticks};
}

void renderProcessMetrics(std::string& out) {
  std::ifstream in("/proc/self/stat");
  std::stringstream text;
  text << in.rdbuf();
  auto boot = bootTimeSeconds();
  auto stats = parseProcStat(text.str(), boot.value_or(0), ::sysconf(_SC_CLK_TCK), ::sysconf(_SC_PAGESIZE));
  if (stats) {
    renderHeader(out, "process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", "counter");
    renderSample(out, "process_cpu_seconds_total", "", stats->cpuSeconds);
    renderHeader(out, "process_resident_memory_bytes", "Resident memory size in bytes.", "gauge");
    renderSample(out, "process_resident_memory_bytes", "", stats->residentBytes);
    renderHeader(out, "process_virtual_memory_bytes", "Virtual memory size in bytes.", "gauge");
    renderSample(out, "process_virtual_memory_bytes", "", stats->virtualBytes);
    if (boot) {
      renderHeader(out, "process_start_time_seconds", "Start time of the process since unix epoch in seconds.", "gauge");
      renderSample(out, "process_start_time_seconds", "", stats->startTimeSeconds);
    }
  }
  if (auto fds = openFds()) {
    renderHeader(out, "process_open_fds", "Number of open file descriptors.", "gauge");
    renderSample(out, "process_open_fds", "", *fds);
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    renderHeader(out, "process_max_fds", "Maximum number of open file descriptors.", "gauge");
    renderSample(out, "process_max_fds", "", static_cast<double>(limit.rlim_cur));
  }
}

}  // namespace evenkeel::metrics
