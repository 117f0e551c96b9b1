// The scorecards as a Markdown table (one row per run, in the order given) and as JSON. Pure.
#pragma once

#include <string>
#include <vector>

#include "balancing/scorecard.hpp"

namespace balancebench {

std::string scorecardTable(const std::vector<Scorecard>& cards);
std::string scorecardJson(const std::vector<Scorecard>& cards);
// The first pass's plan against the run: moves, passes, final spread, landing nodes.
std::string planTable(const std::vector<Scorecard>& cards);

}  // namespace balancebench
