// The plan's JSON and text forms, and the query that picks one.
#include <gtest/gtest.h>

#include "plan/plan_json.hpp"
#include "web/plan_answer.hpp"

using namespace evenkeel;
using namespace evenkeel::plan;
using namespace std::chrono_literals;

namespace {

PlanAnswer oneMove() {
  Plan p{.FromPass = 12, .Passes = 2, .MinimumTime = 60s, .SpreadBefore = 29.44, .SpreadAfter = 8.17,
         .End = PlanEnd::NoMove};
  p.Moves.push_back({.Pass = 1, .Namespace = "shop", .Pod = "cart-1", .From = "a", .Target = "b", .To = "b",
                     .CPUMilli = 300, .FromPercentAfter = 60, .ToPercentAfter = 50, .SpreadAfter = 8.17});
  p.Moves.push_back({.Pass = 2, .Namespace = "shop", .Pod = "web-22", .From = "c", .Target = "b", .To = "",
                     .CPUMilli = 5, .FromPercentAfter = 81, .SpreadAfter = 8.17});
  p.Stay.push_back({.Node = "c", .CPUPercent = 81, .Reason = StayReason::NoEligiblePod});
  return PlanAnswer{.plan = p, .passStart = {std::chrono::system_clock::time_point(0s), 0}, .dryRun = true,
                    .pause = 30s};
}

}  // namespace

TEST(PlanForms, Json) {
  EXPECT_EQ(planJson(PlanAnswer{.waitingFor = "first pass"}),
            R"({"prediction":true,"ready":false,"waitingFor":"first pass","dryRun":false})");
  EXPECT_EQ(planJson(oneMove()),
            R"({"prediction":true,"ready":true,"fromPass":12,"passStart":"1970-01-01T00:00:00Z","model":"default-scheduler",)"
            R"("dryRun":true,"podChoice":"first","pauseSeconds":30,"passes":2,"minimumSeconds":60,"podsRestarted":2,)"
            R"("end":"no-move","spreadBefore":29.4,"spreadAfter":8.2,"moves":[)"
            R"({"pass":1,"namespace":"shop","pod":"cart-1","from":"a","target":"b","to":"b","cpuMilli":300,)"
            R"("fromCPUPercent":60,"toCPUPercent":50,"spreadAfter":8.2},)"
            R"({"pass":2,"namespace":"shop","pod":"web-22","from":"c","target":"b","to":null,"cpuMilli":5,)"
            R"("fromCPUPercent":81,"toCPUPercent":null,"spreadAfter":8.2}],)"
            R"("stillOverloaded":[{"node":"c","cpuPercent":81,"reason":"no eligible pod"}]})");
}

TEST(PlanForms, FormatQuery) {
  struct Case {
    const char* query;
    bool text;
  } cases[] = {{"", false}, {"format=text", true}, {"a=1&format=text", true}, {"format=%74ext", true},
               {"format=json", false}, {"xformat=text", false}, {"format=text2", false}, {"format=%zz", false}};
  for (const auto& c : cases) EXPECT_EQ(wantsTextFormat(c.query), c.text) << c.query;
}
