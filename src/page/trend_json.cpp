#include "page/trend_json.hpp"

namespace evenkeel {

void writeJson(JsonWriter& w, const TrendPoint& p) {
  auto o = w.object();
  w.key("sequence").number(p.Sequence);
  w.key("time").string(formatRFC3339(p.Time));
  w.key("outcome").string(outcomeName(p.Outcome));
  w.key("nodes").number(p.Nodes);
  w.key("overloaded").number(p.Overloaded);
  w.key("underloaded").number(p.Underloaded);
  w.key("spread").number(p.Spread);
  w.key("stddev").fixed(p.StdDev, 2);
  w.key("moved").boolean(p.Moved);
}

void appendJson(std::string& out, const TrendPoint& p) {
  JsonWriter w(out);
  writeJson(w, p);
}

void appendTrendJson(std::string& out, const Trend& t) {
  JsonWriter w(out);
  auto o = w.object();
  w.key("passes");
  auto passes = w.array();
  for (const auto& p : t.Passes) writeJson(w, p);
}

}  // namespace evenkeel
