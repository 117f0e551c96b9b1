// The wall clock with its zone, and its RFC 3339 text (the time of a move, in the JSON views
// and the stream). Pure functions; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace evenkeel {

// A point in time with the offset from UTC of the zone it was taken in.
struct ZonedTime {
  std::chrono::system_clock::time_point Instant;
  int32_t OffsetSeconds = 0;
};

// Now, in the process's local time zone.
ZonedTime localNow();
// RFC 3339 with nanoseconds, trailing zeros trimmed, "Z" at offset zero.
std::string formatRFC3339(const ZonedTime& t);

}  // namespace evenkeel
