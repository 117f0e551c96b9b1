// The plan's two forms for /api/plan: JSON (compact, one value, no newline), and the text
// tables an operator pastes into a ticket, aligned as kubectl aligns its columns. Pure.
#pragma once

#include <string>
#include <string_view>

#include "plan/plan_source.hpp"

namespace evenkeel::plan {

std::string planJson(const PlanAnswer& answer);
std::string planText(const PlanAnswer& answer);

std::string_view endName(PlanEnd end);         // "even", "no-underloaded", "no-move", "move-limit"
std::string_view reasonName(StayReason why);   // "no eligible pod", "no room", "move limit"

}  // namespace evenkeel::plan
