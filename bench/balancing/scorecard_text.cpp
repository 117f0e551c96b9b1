#include "balancing/scorecard_text.hpp"

#include <fmt/format.h>

#include <algorithm>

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
      "moves for a one-pass load | lower bound | CPU% spread, max CPU% start → end | most cordoned at once; cordon ms p50 / p99 |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  std::string last;
  for (const auto& c : cards) {
    const auto& l = c.landed;
    std::string bound = c.fixedRun ? "-" : c.bound ? std::to_string(*c.bound) : "none (unreachable)";
    out += fmt::format("| {} | {} | {} ({}) | {} | {} / {} / {} / {} / {} | {} | {} | {} | {} | {} | {:.1f} → {:.1f}, {} → {} % | {}; {:.0f} / {:.0f} |\n",
                       c.scenario == last ? "" : c.scenario, c.settings, c.moves, c.restarted, outcome(c), l.onTarget,
                       l.elsewhereUnder, l.onOverloaded, l.madeOverloaded, l.notPlaced, c.spreadGrew, c.ownerTwice,
                       c.flippingNodes, c.onePassTriggers, bound, c.spreadStart, c.spreadEnd, c.maxStart, c.maxEnd,
                       c.mostCordoned, quantile(c.cordonedMs, 0.5), quantile(c.cordonedMs, 0.99));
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
        "\"wallSeconds\":{:.2f},\"mostCordoned\":{},\"cordonMsMedian\":{:.1f},\"cordonMsP99\":{:.1f},\"spread\":[{}]}}",
        i ? "," : "", jsonString(c.scenario), jsonString(c.settings), c.moves, c.restarted, c.passes, c.passes * pauseMinutes,
        c.fixedRun, c.even, c.stillOver, c.passesWithOverload, l.onTarget, l.elsewhereUnder, l.onOverloaded, l.madeOverloaded,
        l.notPlaced, c.spreadGrew, c.ownerTwice, c.flippingNodes, c.onePassTriggers,
        c.bound ? std::to_string(*c.bound) : "null", c.spreadStart, c.spreadEnd, c.maxStart, c.maxEnd, c.wallSeconds, c.mostCordoned,
        quantile(c.cordonedMs, 0.5), quantile(c.cordonedMs, 0.99), spread);
  }
  return out + "\n]\n";
}

}  // namespace balancebench
