#include "page/report_text.hpp"

#include <fmt/format.h>

#include <boost/json.hpp>

#include "text/aligned_table.hpp"
#include "text/zoned_time.hpp"

namespace evenkeel {

namespace {

namespace json = boost::json;

std::string_view classWord(NodeClass c) {
  switch (c) {
    case NodeClass::Over: return "overloaded";
    case NodeClass::Under: return "underloaded";
    case NodeClass::Neither: break;
  }
  return "neither";
}

std::string percent(bool known, int64_t capacity, int64_t value) {
  return known && capacity > 0 ? fmt::format("{}%", value) : "<unknown>";
}

std::string duration(std::chrono::nanoseconds d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 1000 ? fmt::format("{}ms", ms) : fmt::format("{:.1f}s", static_cast<double>(ms) / 1000);
}

std::string passTable(const PassReport& r) {
  AlignedTable t{.Headers = {"PASS", "STARTED", "OUTCOME", "DURATION", "NODES", "OVERLOADED", "UNDERLOADED", "CORDONED"}};
  t.Rows.push_back({std::to_string(r.Sequence), formatRFC3339(r.Start), std::string(outcomeName(r.Outcome)),
                    duration(r.Duration), std::to_string(r.Nodes.size()),
                    std::to_string(countClass(r.Nodes, NodeClass::Over)),
                    std::to_string(countClass(r.Nodes, NodeClass::Under)), std::to_string(countCordoned(r.Nodes))});
  return renderAligned(t);
}

std::string nodeTable(const std::vector<NodeLoad>& nodes) {
  AlignedTable t{.Headers = {"NODE", "CPU", "MEMORY", "CLASS", "CORDON/TAINT"}};
  for (const auto& n : nodes) {
    const bool known = n.HasMetrics && n.HasCapacity;
    t.Rows.push_back({n.Name, percent(known, n.Capacity.cpu, n.CPUPercent), percent(known, n.Capacity.mem, n.MemPercent),
                      std::string(classWord(n.Class)), n.Cordoned ? "cordoned" : "<none>"});
  }
  return renderAligned(t);
}

std::string text(const json::value* v, std::string_view key) {
  const auto* o = v ? v->if_object() : nullptr;
  const auto* field = o ? o->if_contains(key) : nullptr;
  return field && field->is_string() ? std::string(field->get_string()) : std::string();
}

// Where the replacement really runs: its node once seen; none once judged without one.
std::string landing(const json::object& m) {
  std::string node = text(m.if_contains("replacement"), "node");
  if (!node.empty()) return node;
  const auto* effect = m.if_contains("effect");
  return effect && effect->is_string() ? "<none>" : "<pending>";
}

std::string moveTable(std::string_view movesJson, size_t last) {
  boost::system::error_code ec;
  json::value moves = json::parse(movesJson, ec);
  if (ec || !moves.is_array()) return {};
  const auto& all = moves.get_array();
  AlignedTable t{.Headers = {"TIME", "MOVE", "FROM", "TARGET", "TO", "EFFECT"}};
  for (size_t i = all.size() > last ? all.size() - last : 0; i < all.size(); ++i) {
    const auto* m = all[i].if_object();
    if (!m) continue;
    const json::value* e = m->if_contains("event");
    std::string effect = text(&all[i], "effect");
    if (effect.empty()) effect = "<pending>";
    const auto* uncordoned = m->if_contains("uncordoned");
    if (uncordoned && uncordoned->is_bool() && !uncordoned->get_bool()) effect += ",LeftCordoned";
    t.Rows.push_back({text(e, "time"), text(e, "namespace") + "/" + text(e, "pod"), text(e, "fromNode"), text(e, "toNode"),
                      landing(*m), std::move(effect)});
  }
  return renderAligned(t);
}

}  // namespace

std::string reportText(const PassReport* latest, std::string_view movesJson, size_t lastMoves) {
  std::string out;
  if (!latest) {
    out = "No pass has ended yet.\n";
  } else {
    out = passTable(*latest);
    if (!latest->Error.empty()) out += renderAligned({.Headers = {"ERROR"}, .Rows = {{latest->Error}}});
    if (std::string nodes = nodeTable(latest->Nodes); !nodes.empty()) out += "\n" + nodes;
  }
  if (std::string moves = moveTable(movesJson, lastMoves); !moves.empty()) out += "\n" + moves;
  return out;
}

}  // namespace evenkeel
