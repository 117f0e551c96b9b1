// Pieces of the API's JSON that the cluster's files share. Pure functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace simcluster {

// A memory amount as metrics-server writes it: whole KiB as "…Ki", else plain bytes.
std::string usageBytes(int64_t bytes);
// An object timestamp: RFC 3339 in UTC, whole seconds.
std::string timestamp(std::chrono::system_clock::time_point t);
std::string labelsJson(const std::map<std::string, std::string>& labels);

}  // namespace simcluster
