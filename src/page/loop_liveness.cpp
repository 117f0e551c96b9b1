#include "page/loop_liveness.hpp"

#include <fmt/format.h>

namespace evenkeel {

namespace {

int64_t ticks(LoopLiveness::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::string secondsText(std::chrono::nanoseconds d) {
  return fmt::format("{:.0f}s", std::chrono::duration<double>(d).count());
}

}  // namespace

LoopLiveness::LoopLiveness(std::chrono::nanoseconds interval, std::chrono::nanoseconds respawnTimeout,
                           Clock::time_point start)
    : Bound(3 * interval + respawnTimeout), LastSign(ticks(start)) {}

void notePassEnded(LoopLiveness& l, LoopLiveness::Clock::time_point at) {
  l.LastSign.store(ticks(at), std::memory_order_relaxed);
  l.Signed.store(true, std::memory_order_relaxed);
}

void noteLeaseRound(LoopLiveness& l, bool leading, LoopLiveness::Clock::time_point at) {
  bool wasStandby = l.Standby.exchange(!leading, std::memory_order_relaxed);
  if (!leading) l.Signed.store(true, std::memory_order_relaxed);
  if (!leading || wasStandby) l.LastSign.store(ticks(at), std::memory_order_relaxed);
}

LivenessVerdict checkLiveness(const LoopLiveness& l, LoopLiveness::Clock::time_point now) {
  const std::chrono::nanoseconds since{ticks(now) - l.LastSign.load(std::memory_order_relaxed)};
  const bool standby = l.Standby.load(std::memory_order_relaxed);
  const char* what = standby ? "round of following the Lease (standby)" : "balancing pass";
  const bool any = l.Signed.load(std::memory_order_relaxed);
  if (since > l.Bound)
    return {false, fmt::format("no {} has ended for {}{}, over the limit of {}", what, secondsText(since),
                               any ? "" : " since start-up", secondsText(l.Bound))};
  if (!any) return {true, fmt::format("ok: started {} ago, no balancing pass has ended yet", secondsText(since))};
  return {true, fmt::format("ok: the last {} ended {} ago", what, secondsText(since))};
}

}  // namespace evenkeel
