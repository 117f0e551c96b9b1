// Switching a node's schedulability by read-modify-write of the whole node, five attempts,
// each after a fresh read; a failed read returns at once.
#pragma once

#include <chrono>
#include <string>

#include "balance/pass_settings.hpp"
#include "cluster/api.hpp"

namespace evenkeel {

Result<void> cordonNode(const Clientset& clientset, const std::string& nodeName, const CordonTimings& t = {});
Result<void> uncordonNode(const Clientset& clientset, const std::string& nodeName, const CordonTimings& t = {});

// Uncordon bounded by a deadline, for leaving in a hurry: each call is limited to what is left.
Result<void> uncordonNodeBefore(const Clientset& clientset, const std::string& nodeName,
                                std::chrono::steady_clock::time_point deadline);

}  // namespace evenkeel
