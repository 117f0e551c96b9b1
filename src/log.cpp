#include "log.hpp"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "error.hpp"

namespace evenkeel {
namespace {

std::mutex logMutex;
std::function<void(std::string_view)> logSink;

void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to report a failing stderr
    s.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void logLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);

  std::string line;
  line.reserve(n + message.size() + 1);
  line.append(stamp, n);
  line.append(message);
  if (message.empty() || message.back() != '\n') line.push_back('\n');

  std::lock_guard lock(logMutex);
  if (logSink) {
    logSink(line);
  } else {
    writeAll(STDERR_FILENO, line);
  }
}

void setLogSink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(logMutex);
  logSink = std::move(sink);
}

std::string formatDuration(std::chrono::nanoseconds d) {
  long long ns = d.count();
  if (ns == 0) return "0s";
  std::string out;
  // Work on the magnitude as unsigned so that the most negative value does not overflow.
  unsigned long long u = ns < 0 ? 0ULL - static_cast<unsigned long long>(ns) : static_cast<unsigned long long>(ns);
  if (ns < 0) out.push_back('-');

  auto fraction = [](unsigned long long value, unsigned long long unit, int digits) {
    std::string s = fmt::format("{}", value / unit);
    unsigned long long rest = value % unit;
    if (rest != 0) {
      std::string f = fmt::format("{:0{}}", rest, digits);
      while (!f.empty() && f.back() == '0') f.pop_back();
      s += "." + f;
    }
    return s;
  };

  constexpr unsigned long long second = 1'000'000'000ULL;
  if (u < second) {
    if (u < 1'000ULL) return out + fmt::format("{}ns", u);
    if (u < 1'000'000ULL) return out + fraction(u, 1'000ULL, 3) + "µs";
    return out + fraction(u, 1'000'000ULL, 6) + "ms";
  }
  unsigned long long hours = u / (3600 * second);
  unsigned long long rest = u % (3600 * second);
  unsigned long long minutes = rest / (60 * second);
  rest %= 60 * second;
  if (hours > 0) out += fmt::format("{}h", hours);
  if (hours > 0 || minutes > 0) out += fmt::format("{}m", minutes);
  out += fraction(rest, second, 9) + "s";
  return out;
}

namespace logdetail {

void append(std::string& out, const Error& e) { out += e.Message; }

void append(std::string& out, const std::vector<std::string>& names) {
  out.push_back('[');
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += names[i];
  }
  out.push_back(']');
}

}  // namespace logdetail
}  // namespace evenkeel
