#include <fmt/format.h>

#include "log.hpp"
#include "plan/plan_json.hpp"
#include "text/aligned_table.hpp"
#include "text/zoned_time.hpp"

namespace evenkeel::plan {

std::string planText(const PlanAnswer& a) {
  if (!a.plan) return fmt::format("No plan yet: waiting for the {}.\n", a.waitingFor);
  const Plan& p = *a.plan;
  std::string out = fmt::format(
      "Plan from pass {} ({}), a prediction under the default scheduler's model{}.\n"
      "{} moves in {} passes, at least {} at a pause of {}; spread {:.1f} -> {:.1f}; ends: {}.\n",
      p.FromPass, formatRFC3339(a.passStart), a.dryRun ? " (dry run: nothing is moved)" : "", p.Moves.size(), p.Passes,
      formatDuration(p.MinimumTime), formatDuration(a.pause), p.SpreadBefore, p.SpreadAfter, endName(p.End));
  if (!a.podMetricsError.empty()) out += fmt::format("Pod metrics failed ({}): requests stand in for use.\n", a.podMetricsError);
  if (!p.Moves.empty()) {
    AlignedTable moves{.Headers = {"PASS", "POD", "FROM", "TARGET", "TO", "CPU", "EFFECT", "SPREAD"}};
    for (const auto& m : p.Moves) {
      std::string effect = m.To.empty() ? fmt::format("{} {}%, fits nowhere", m.From, m.FromPercentAfter)
                                        : fmt::format("{} {}%, {} {}%", m.From, m.FromPercentAfter, m.To, m.ToPercentAfter);
      moves.Rows.push_back({std::to_string(m.Pass), m.Namespace + "/" + m.Pod, m.From, m.Target, m.To.empty() ? "<none>" : m.To,
                      fmt::format("{}m", m.CPUMilli), std::move(effect), fmt::format("{:.1f}", m.SpreadAfter)});
    }
    out += "\n" + renderAligned(moves);
  }
  if (!p.Stay.empty()) {
    AlignedTable stay{.Headers = {"STILL OVERLOADED", "CPU", "REASON"}};
    for (const auto& s : p.Stay) stay.Rows.push_back({s.Node, fmt::format("{}%", s.CPUPercent), std::string(reasonName(s.Reason))});
    out += "\n" + renderAligned(stay);
  }
  return out;
}

}  // namespace evenkeel::plan
