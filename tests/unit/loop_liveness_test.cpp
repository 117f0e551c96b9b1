// /healthz's judgement of the balancing loop: live while its last sign (a pass's end, or a
// standby's round of following the Lease) is within three pauses and the respawn timeout.
#include <gtest/gtest.h>

#include "page/loop_liveness.hpp"

using namespace std::chrono_literals;
using evenkeel::LoopLiveness;

namespace {

struct Step {
  enum Kind { Pass, Standby, Leading } kind;
  std::chrono::seconds at;  // since start-up
};

}  // namespace

// Pause 30 s, respawn timeout 60 s: the limit is 150 s.
TEST(LoopLiveness, LiveWhileTheLoopGivesSigns) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::chrono::seconds asked;
    bool live;
    const char* text;
  } cases[] = {
      {"starting", {}, 10s, true, "ok: started 10s ago, no balancing pass has ended yet"},
      {"no first pass", {}, 151s, false, "no balancing pass has ended for 151s since start-up, over the limit of 150s"},
      {"passes", {{Step::Pass, 40s}, {Step::Pass, 100s}}, 240s, true, "ok: the last balancing pass ended 140s ago"},
      {"the loop stopped", {{Step::Pass, 40s}}, 191s, false, "no balancing pass has ended for 151s, over the limit of 150s"},
      {"standby follows the Lease", {{Step::Standby, 200s}, {Step::Standby, 202s}}, 204s, true,
       "ok: the last round of following the Lease (standby) ended 2s ago"},
      {"standby's elector stuck", {{Step::Standby, 2s}}, 160s, false,
       "no round of following the Lease (standby) has ended for 158s, over the limit of 150s"},
      // Taking over starts the count for the first pass; rounds that lead are no sign after that.
      {"took over, first pass due", {{Step::Standby, 2s}, {Step::Leading, 300s}}, 400s, true,
       "ok: the last balancing pass ended 100s ago"},
      {"leads but never passes", {{Step::Standby, 2s}, {Step::Leading, 300s}, {Step::Leading, 440s}}, 451s, false,
       "no balancing pass has ended for 151s, over the limit of 150s"},
      {"leads and passes", {{Step::Leading, 2s}, {Step::Pass, 400s}, {Step::Leading, 500s}}, 520s, true,
       "ok: the last balancing pass ended 120s ago"},
  };
  const auto start = LoopLiveness::Clock::time_point{} + 1000h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopLiveness l(30s, 60s, start);
    for (const auto& s : c.steps) {
      if (s.kind == Step::Pass) evenkeel::notePassEnded(l, start + s.at);
      else evenkeel::noteLeaseRound(l, s.kind == Step::Leading, start + s.at);
    }
    auto v = evenkeel::checkLiveness(l, start + c.asked);
    EXPECT_EQ(v.Live, c.live);
    EXPECT_EQ(v.Text, c.text);
  }
}
