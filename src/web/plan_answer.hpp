// /api/plan: the plan from the latest pass (src/plan), as JSON or, with "format=text" in the
// query, as the text tables kubectl would print. Blocks while a plan is made (one pod-metrics
// list and the simulation): run it on the worker pool.
#pragma once

#include <string_view>

#include "plan/plan_source.hpp"
#include "web/response.hpp"

namespace evenkeel {

WebResponse planAnswer(plan::PlanSource& source, std::string_view rawQuery);

// Whether a raw query asks for format=text.
bool wantsTextFormat(std::string_view rawQuery);

}  // namespace evenkeel
