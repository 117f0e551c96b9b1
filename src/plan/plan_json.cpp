#include "plan/plan_json.hpp"

#include "text/json_writer.hpp"
#include "text/zoned_time.hpp"

namespace evenkeel::plan {

std::string_view endName(PlanEnd end) {
  switch (end) {
    case PlanEnd::Even: return "even";
    case PlanEnd::NoUnderloaded: return "no-underloaded";
    case PlanEnd::NoMove: return "no-move";
    case PlanEnd::MoveLimit: return "move-limit";
  }
  return "";
}

std::string_view reasonName(StayReason why) {
  switch (why) {
    case StayReason::NoEligiblePod: return "no eligible pod";
    case StayReason::NoRoom: return "no room";
    case StayReason::MoveLimit: return "move limit";
  }
  return "";
}

std::string planJson(const PlanAnswer& a) {
  std::string out;
  JsonWriter w(out);
  auto top = w.object();
  w.key("prediction").boolean(true);
  w.key("ready").boolean(a.plan.has_value());
  if (!a.plan) {
    w.key("waitingFor").string(a.waitingFor);
    w.key("dryRun").boolean(a.dryRun);
    return out;
  }
  const Plan& p = *a.plan;
  w.key("fromPass").number(p.FromPass);
  w.key("passStart").string(formatRFC3339(a.passStart));
  w.key("model").string("default-scheduler");
  w.key("dryRun").boolean(a.dryRun);
  w.key("podChoice").string(a.podChoice == PodChoice::Effective ? "effective" : "first");
  w.key("pauseSeconds").number(std::chrono::duration_cast<std::chrono::seconds>(a.pause).count());
  w.key("passes").number(p.Passes);
  w.key("minimumSeconds").number(std::chrono::duration_cast<std::chrono::seconds>(p.MinimumTime).count());
  w.key("podsRestarted").number(static_cast<int64_t>(p.Moves.size()));
  w.key("end").string(endName(p.End));
  w.key("spreadBefore").fixed(p.SpreadBefore, 1);
  w.key("spreadAfter").fixed(p.SpreadAfter, 1);
  if (!a.podMetricsError.empty()) w.key("podMetricsError").string(a.podMetricsError);
  {
    w.key("moves");
    auto moves = w.array();
    for (const auto& m : p.Moves) {
      auto o = w.object();
      w.key("pass").number(m.Pass);
      w.key("namespace").string(m.Namespace);
      w.key("pod").string(m.Pod);
      w.key("from").string(m.From);
      w.key("target").string(m.Target);
      w.key("to");
      if (m.To.empty()) w.null();
      else w.string(m.To);
      w.key("cpuMilli").number(m.CPUMilli);
      w.key("fromCPUPercent").number(m.FromPercentAfter);
      w.key("toCPUPercent");
      if (m.To.empty()) w.null();
      else w.number(m.ToPercentAfter);
      w.key("spreadAfter").fixed(m.SpreadAfter, 1);
    }
  }
  w.key("stillOverloaded");
  auto stay = w.array();
  for (const auto& s : p.Stay) {
    auto o = w.object();
    w.key("node").string(s.Node);
    w.key("cpuPercent").number(s.CPUPercent);
    w.key("reason").string(reasonName(s.Reason));
  }
  return out;
}

}  // namespace evenkeel::plan
