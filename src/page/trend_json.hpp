// The JSON forms of the trend: one pass's point (in the live "pass" frame) and /api/trend,
// {"passes":[...]} oldest first. Pure functions; the caller keeps the trend still meanwhile.
#pragma once

#include <string>

#include "balance/trend.hpp"
#include "text/json_writer.hpp"

namespace evenkeel {

void appendJson(std::string& out, const TrendPoint& p);
void appendTrendJson(std::string& out, const Trend& t);
void writeJson(JsonWriter& w, const TrendPoint& p);

}  // namespace evenkeel
