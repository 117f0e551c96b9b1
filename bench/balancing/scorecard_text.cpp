#include "balancing/scorecard_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "text/json_string.hpp"

namespace balancebench {

namespace {

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

std::string outcome(const Scorecard& c) {
  double minutes = c.passes * pauseMinutes;
  if (c.fixedRun) {
    return fmt::format("{} passes ({:g} min), {} began with a node over; {}", c.passes, minutes, c.passesWithOverload,
                       c.even ? "even at the end" : fmt::format("{} over at the end", c.stillOver));
  }
  if (c.even) return fmt::format("even after {} passes ({:g} min)", c.passes, minutes);
  return fmt::format("not even after {} passes ({:g} min): {} still over", c.passes, minutes, c.stillOver);
}

}  // namespace

std::string scorecardTable(const std::vector<Scorecard>& cards) {
  std::string out =
      "| scenario | settings | moves (pods restarted) | until even | landed: target / elsewhere under / on an overloaded node / "
      "pushed a node over / not placed | spread grew | owner again within 10 min | nodes flipping > 2 times | "
      "moves for a one-pass load | lower bound | CPU% spread, max CPU% start → end | moves for a 1-2 pass load | "
      "most passes over until the first move off a node | owner moved back within 1 h | nodes classified over/not > 2 times | "
      "most cordoned at once; cordon ms p50 / p99 |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  std::string last;
  for (const auto& c : cards) {
    const auto& l = c.landed;
    std::string bound = c.fixedRun ? "-" : c.bound ? std::to_string(*c.bound) : "none (unreachable)";
    out += fmt::format("| {} | {} | {} ({}) | {} | {} / {} / {} / {} / {} | {} | {} | {} | {} | {} | {:.1f} → {:.1f}, {} → {} % "
                       "| {} | {} | {} | {} | {}; {:.0f} / {:.0f} |\n",
                       c.scenario == last ? "" : c.scenario, c.settings, c.moves, c.restarted, outcome(c), l.onTarget,
                       l.elsewhereUnder, l.onOverloaded, l.madeOverloaded, l.notPlaced, c.spreadGrew, c.ownerTwice,
                       c.flippingNodes, c.onePassTriggers, bound, c.spreadStart, c.spreadEnd, c.maxStart, c.maxEnd,
                       c.shortTriggers, c.slowestAction, c.movedBack, c.flippingClasses, c.mostCordoned,
                       quantile(c.cordonedMs, 0.5), quantile(c.cordonedMs, 0.99));
    last = c.scenario;
  }
  return out;
}

namespace {

// The goals: moves within 20 % of the run's, the final spread within 5 points.
bool movesClose(int planned, int actual) { return std::abs(planned - actual) * 5 <= actual || planned == actual; }
bool spreadClose(double planned, double actual) { return std::abs(planned - actual) <= 5; }

}  // namespace

std::string planTable(const std::vector<Scorecard>& cards) {
  std::string out =
      "| scenario | settings | moves: plan / run | passes: plan / run | final spread: plan / run | same landing node "
      "(move by move) | plan ends | goals (moves ±20 %, spread ±5) |\n"
      "|---|---|---|---|---|---|---|---|\n";
  std::string last;
  for (const auto& c : cards) {
    if (!c.plan) continue;
    const FirstPlan& p = *c.plan;
    size_t compared = std::min(p.landings.size(), c.landedOn.size()), same = 0;
    for (size_t i = 0; i < compared; ++i) same += p.landings[i] == c.landedOn[i];
    bool moves = movesClose(p.moves, c.moves), spread = spreadClose(p.spreadEnd, c.spreadEnd);
    std::string goals = !c.defaultScheduler ? "- (another scheduler)"
                        : moves && spread   ? "both"
                        : moves             ? "moves only"
                        : spread            ? "spread only"
                                            : "neither";
    out += fmt::format("| {} | {} | {} / {} | {} / {} | {:.1f} / {:.1f} | {} of {} | {} | {} |\n",
                       c.scenario == last ? "" : c.scenario, c.settings, p.moves, c.moves, p.passes, c.passes, p.spreadEnd,
                       c.spreadEnd, same, compared, p.end, goals);
    last = c.scenario;
  }
  return out;
}

std::string scorecardJson(const std::vector<Scorecard>& cards) {
  using evenkeel::jsonString;
  std::string out = "[";
  for (size_t i = 0; i < cards.size(); ++i) {
    const auto& c = cards[i];
    const auto& l = c.landed;
    std::string spread;
    for (const auto& [minutes, s] : c.spread) spread += fmt::format("{}[{:g},{:.2f}]", spread.empty() ? "" : ",", minutes, s);
    out += fmt::format(
        "{}\n{{\"scenario\":{},\"settings\":{},\"moves\":{},\"podsRestarted\":{},\"passes\":{},\"simulatedMinutes\":{:g},"
        "\"fixedRun\":{},\"even\":{},\"stillOverloaded\":{},\"passesWithOverload\":{},"
        "\"landed\":{{\"onTarget\":{},\"elsewhereUnderThreshold\":{},\"onOverloaded\":{},\"madeOverloaded\":{},\"notPlaced\":{}}},"
        "\"spreadGrew\":{},\"ownerMovedAgainWithin10Min\":{},\"nodesFlippingMoreThanTwice\":{},\"movesForOnePassLoad\":{},"
        "\"lowerBound\":{},\"spreadStart\":{:.2f},\"spreadEnd\":{:.2f},\"maxPercentStart\":{},\"maxPercentEnd\":{},"
        "\"movesForShortLoad\":{},\"mostPassesOverBeforeMove\":{},\"ownerMovedBackWithinHour\":{},"
        "\"nodesClassFlippingMoreThanTwice\":{},\"wallSeconds\":{:.2f},\"apiWrites\":{},\"taintWrites\":{},"
        "\"mostCordoned\":{},\"cordonMsMedian\":{:.1f},\"cordonMsP99\":{:.1f},\"spread\":[{}],\"firstPassPlan\":{}}}",
        i ? "," : "", jsonString(c.scenario), jsonString(c.settings), c.moves, c.restarted, c.passes, c.passes * pauseMinutes,
        c.fixedRun, c.even, c.stillOver, c.passesWithOverload, l.onTarget, l.elsewhereUnder, l.onOverloaded, l.madeOverloaded,
        l.notPlaced, c.spreadGrew, c.ownerTwice, c.flippingNodes, c.onePassTriggers,
        c.bound ? std::to_string(*c.bound) : "null", c.spreadStart, c.spreadEnd, c.maxStart, c.maxEnd, c.shortTriggers, c.slowestAction,
        c.movedBack, c.flippingClasses, c.wallSeconds, c.apiWrites, c.taintWrites, c.mostCordoned,
        quantile(c.cordonedMs, 0.5), quantile(c.cordonedMs, 0.99), spread,
        c.plan ? fmt::format("{{\"moves\":{},\"passes\":{},\"spreadEnd\":{:.2f},\"end\":{}}}", c.plan->moves, c.plan->passes,
                             c.plan->spreadEnd, jsonString(c.plan->end))
               : "null");
  }
  return out + "\n]\n";
}

}  // namespace balancebench
