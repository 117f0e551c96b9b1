// The record of one move and its JSON form: the six members in order, all strings, compact.
#pragma once

#include <chrono>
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

struct PodMoveEvent {
  ZonedTime Time;
  std::string Namespace;
  std::string Pod;
  std::string FromNode;
  std::string ToNode;
  std::string Reason;
};

void appendJson(std::string& out, const PodMoveEvent& e);
std::string toJson(const PodMoveEvent& e);

}  // namespace evenkeel
