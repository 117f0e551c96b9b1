// One node in detail, /api/nodes/NAME: its load at the latest pass, its CPU percent over the
// last passes and the pods on it, {"name":...,"load":...,"cpuHistory":[{"time":...,
// "cpuPercent":...}],"pods":[{"namespace":...,"name":...,"phase":...}]}; "pods" null with
// "podsError" when they could not be listed. Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cluster/pods_view.hpp"
#include "page/report_hub.hpp"

namespace evenkeel {

// `pods` is nothing when they could not be listed.
std::string nodeDetailJson(const std::string& name, const NodeDetail& detail,
                           const std::optional<std::vector<PodBrief>>& pods);

}  // namespace evenkeel
