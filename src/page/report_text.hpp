// /api/report?format=text: what an operator pastes into a ticket, as kubectl prints tables (see
// text/aligned_table.hpp): the latest pass in one row, its nodes (CPU and memory percent, class,
// cordon), then the last moves (where from, the target, where the replacement really runs, the
// verdict), oldest first, tables apart by a blank line. Pure: the caller hands in the hub's
// latest report (null before the first pass) and its moves as /api/moves renders them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "balance/pass_report.hpp"

namespace evenkeel {

inline constexpr size_t textReportMoves = 20;

std::string reportText(const PassReport* latest, std::string_view movesJson, size_t lastMoves = textReportMoves);

}  // namespace evenkeel
