/*
 * Takes the wall clock together with the local offset from UTC, and prints such a pair as RFC 3339
 * text. The instant itself stays in UTC; the offset is added only while formatting.
 */
#include "text/zoned_time.hpp"

#include <fmt/format.h>

#include <ctime>

namespace evenkeel {

ZonedTime localNow() {
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&secs, &local);
  return ZonedTime{now, static_cast<int32_t>(local.tm_gmtoff)};
}

std::string formatRFC3339(const ZonedTime& t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.Instant.time_since_epoch()).count();
  long long secs = ns / 1'000'000'000;
  long long frac = ns % 1'000'000'000;
  // Division truncates toward zero, so an instant before 1970 can leave a negative remainder: half
  // a second before gives 0 and -500000000, which becomes -1 and 500000000.
  if (frac < 0) {
    frac += 1'000'000'000;
    secs -= 1;
  }
  // Calendar arithmetic rather than gmtime_r: glibc's takes a process-wide lock, which the
  // threads serving /api/events (a hundred times each) would queue on.
  const long long shifted = secs + t.OffsetSeconds;
  const auto day = floor<days>(sys_seconds{seconds{shifted}});
  const year_month_day ymd{day};
  const long long sod = shifted - duration_cast<seconds>(day.time_since_epoch()).count();
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), sod / 3600,
                                sod / 60 % 60, sod % 60);
  if (frac != 0) {
    // Padding to nine digits keeps the leading zeros: 50 ms is 050000000, trimmed to .05. A
    // nonzero frac guarantees that the trimming stops.
    std::string f = fmt::format("{:09}", frac);
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  if (t.OffsetSeconds == 0) {
    out += "Z";
  } else {
    int off = t.OffsetSeconds;
    char sign = off < 0 ? '-' : '+';
    // The sign is already held, so the division works on a positive number: -12600 prints as
    // -03:30.
    if (off < 0) off = -off;
    out += fmt::format("{}{:02}:{:02}", sign, off / 3600, (off / 60) % 60);
  }
  return out;
}

}  // namespace evenkeel
