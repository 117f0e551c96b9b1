// What a finished pass adds to the metrics: its outcome and duration, its move's outcome, and
// the nodes as it saw them (replacing those of the pass before). Called on the balancing thread.
#pragma once

#include "balance/pass_report.hpp"

namespace evenkeel {

void recordPassMetrics(const PassReport& report);

}  // namespace evenkeel
