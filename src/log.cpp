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

// Control characters in a message (a node name with a newline in it, an error text with a
// carriage return) would split or overwrite lines: written as \n, \r, \t or \xHH, and the C1
// controls (U+0080 to U+009F, which terminals obey) as \u0080 to \u009f. Everything else is
// written as it is, so a line without such characters is unchanged.
void appendEscaped(std::string& line, std::string_view message) {
  static constexpr char hex[] = "0123456789abcdef";
  for (size_t i = 0; i < message.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(message[i]);
    bool c1 = c == 0xC2 && i + 1 < message.size() && static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(message[i + 1]) <= 0x9F;
    if (c >= 0x20 && c != 0x7F && !c1) {
      line.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else {
      if (c1) c = static_cast<unsigned char>(message[++i]);
      line += c1 ? "\\u00" : "\\x";
      line.push_back(hex[c >> 4]);
      line.push_back(hex[c & 0xF]);
    }
  }
}

}  // namespace

void logLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);

  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  std::string line;
  line.reserve(n + message.size() + 1);
  line.append(stamp, n);
  appendEscaped(line, message);
  line.push_back('\n');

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
