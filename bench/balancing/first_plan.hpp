// The plan of the first pass, made as /api/plan makes it (src/plan) from that pass's report and
// the pods as the simulated cluster holds them before the pass moves anything, each with its
// measured use. Pure.
#pragma once

#include <optional>
#include <vector>

#include "balance/pass_report.hpp"
#include "balance/pass_settings.hpp"
#include "balancing/scorecard.hpp"
#include "simcluster/state.hpp"

namespace balancebench {

std::optional<FirstPlan> planOfFirstPass(const evenkeel::PassReport& report, const std::vector<simcluster::SimPod>& pods,
                                         const evenkeel::PassSettings& settings);

}  // namespace balancebench
