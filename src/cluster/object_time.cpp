/*
 * Parses an RFC 3339 timestamp in one pass from left to right. `pos` is the cursor that digits and
 * take share: they move it only on a match, and parseObjectTime returns nothing at the first
 * mismatch. The parts are checked for range and then joined into one UTC time point.
 */
#include "cluster/object_time.hpp"

#include <cctype>
#include <limits>

namespace evenkeel {

namespace {

// Exactly `n` digits at `pos`, advancing past them.
std::optional<int> digits(std::string_view s, size_t& pos, size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  pos += n;
  return v;
}

// A letter in `want` must be lower case: the text is also compared in lower case, so 't' accepts
// both "T" and "t".
bool take(std::string_view s, size_t& pos, char want) {
  if (pos >= s.size() || (s[pos] != want && std::tolower(static_cast<unsigned char>(s[pos])) != want)) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parseObjectTime(std::string_view s) {
  using namespace std::chrono;
  size_t pos = 0;
  auto y = digits(s, pos, 4);
  if (!y || !take(s, pos, '-')) return std::nullopt;
  auto mo = digits(s, pos, 2);
  if (!mo || !take(s, pos, '-')) return std::nullopt;
  auto d = digits(s, pos, 2);
  if (!d || !take(s, pos, 't')) return std::nullopt;
  auto h = digits(s, pos, 2);
  if (!h || !take(s, pos, ':')) return std::nullopt;
  auto mi = digits(s, pos, 2);
  if (!mi || !take(s, pos, ':')) return std::nullopt;
  auto sec = digits(s, pos, 2);
  if (!sec) return std::nullopt;
  year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  // date.ok() refuses days such as 30 February. Second 60 is let in for leap seconds and runs on,
  // so 23:59:60 becomes 00:00:00 of the next day.
  if (!date.ok() || *h > 23 || *mi > 59 || *sec > 60) return std::nullopt;
  nanoseconds frac{0};
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    int64_t scale = 100'000'000;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      // ".25" gives 2 × 100,000,000 + 5 × 10,000,000 = 250,000,000 ns. After nine digits the scale
      // is 0, so further digits are accepted but add nothing.
      frac += nanoseconds((s[pos] - '0') * scale);
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  seconds offset{0};
  if (take(s, pos, 'z')) {
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    auto oh = digits(s, pos, 2);
    if (!oh || !take(s, pos, ':')) return std::nullopt;
    auto om = digits(s, pos, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset = seconds(sign * (*oh * 3600 + *om * 60));
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // The offset is subtracted to reach UTC: 12:00+02:00 is 10:00Z. The sum stays in whole seconds
  // until the limit is checked, as nanoseconds could overflow first.
  auto t = sys_days{date} + hours(*h) + minutes(*mi) + seconds(*sec) - offset;
  // The clock counts nanoseconds in 64 bits: years before 1678 or after 2261 do not fit.
  constexpr seconds limit{std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1};
  if (t.time_since_epoch() > limit || t.time_since_epoch() < -limit) return std::nullopt;
  return time_point_cast<system_clock::duration>(t + frac);
}

}  // namespace evenkeel
