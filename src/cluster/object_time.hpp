// The timestamps of API objects (metadata.creationTimestamp and the like): RFC 3339, as the API
// server writes them ("2026-01-01T00:00:00Z"), fractions and numeric offsets accepted.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace evenkeel {

// Nothing when the text is not such a timestamp.
std::optional<std::chrono::system_clock::time_point> parseObjectTime(std::string_view text);

}  // namespace evenkeel
