// Server-side printing, as the API server does it for kubectl: a Table of the columns kubectl
// shows by default, with each row's object metadata so that kubectl can add NAMESPACE itself.
#include <boost/json.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <ctime>

#include "simcluster/routes.hpp"

namespace simcluster {

namespace json = boost::json;

namespace {

std::string str(const json::value& v, std::initializer_list<const char*> path) {
  const json::value* cur = &v;
  for (const char* key : path) {
    if (!cur->is_object()) return "";
    cur = cur->as_object().if_contains(key);
    if (!cur) return "";
  }
  return cur->is_string() ? std::string(cur->as_string()) : "";
}

// "353d", "5h", "3m", "12s", as kubectl's short durations; <unknown> without a time.
std::string age(const std::string& rfc3339) {
  std::tm tm{};
  if (rfc3339.size() < 19 || !strptime(rfc3339.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) return "<unknown>";
  auto then = std::chrono::system_clock::from_time_t(timegm(&tm));
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - then).count();
  if (s < 0) s = 0;
  if (s < 120) return fmt::format("{}s", s);
  if (s < 7200) return fmt::format("{}m", s / 60);
  if (s < 2 * 86400) return fmt::format("{}h", s / 3600);
  return fmt::format("{}d", s / 86400);
}

struct Column {
  const char* name;
  const char* type;
};

json::array nodeCells(const json::value& n) {
  std::string status = "Unknown";
  if (auto* conds = n.at("status").as_object().if_contains("conditions"); conds && conds->is_array()) {
    for (const auto& c : conds->as_array())
      if (str(c, {"type"}) == "Ready") status = str(c, {"status"}) == "True" ? "Ready" : "NotReady";
  }
  const auto* spec = n.as_object().if_contains("spec");
  if (spec && spec->is_object()) {
    if (auto* u = spec->as_object().if_contains("unschedulable"); u && u->is_bool() && u->as_bool()) status += ",SchedulingDisabled";
  }
  return {str(n, {"metadata", "name"}), status, "<none>", age(str(n, {"metadata", "creationTimestamp"})),
          str(n, {"status", "nodeInfo", "kubeletVersion"})};
}

json::array podCells(const json::value& p) {
  int ready = 0, total = 0, restarts = 0;
  std::string waiting;
  if (auto* cs = p.at("status").as_object().if_contains("containerStatuses"); cs && cs->is_array()) {
    for (const auto& c : cs->as_array()) {
      ++total;
      if (auto* r = c.as_object().if_contains("ready"); r && r->is_bool() && r->as_bool()) ++ready;
      if (auto* r = c.as_object().if_contains("restartCount"); r && r->is_int64()) restarts += static_cast<int>(r->as_int64());
      if (std::string why = str(c, {"state", "waiting", "reason"}); !why.empty()) waiting = why;
    }
  }
  // As kubectl prints it: a waiting container's reason stands for the phase.
  return {str(p, {"metadata", "name"}), fmt::format("{}/{}", ready, total), waiting.empty() ? str(p, {"status", "phase"}) : waiting, restarts,
          age(str(p, {"metadata", "creationTimestamp"}))};
}

json::array eventCells(const json::value& e) {
  std::string when = str(e, {"eventTime"});
  if (when.empty()) when = str(e, {"lastTimestamp"});
  std::string object = fmt::format("{}/{}", [&] {
    std::string kind = str(e, {"involvedObject", "kind"});
    for (auto& ch : kind) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return kind;
  }(), str(e, {"involvedObject", "name"}));
  return {age(when), str(e, {"type"}), str(e, {"reason"}), object, str(e, {"message"})};
}

std::optional<Answer> tableOf(const Answer& list) {
  std::string_view body = list.shared ? std::string_view(*list.shared) : std::string_view(list.body);
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  if (ec || !v.is_object()) return std::nullopt;
  std::string kind = str(v, {"kind"});
  if (kind == "Node") {  // one node read by name: a table of one row
    v = json::object{{"kind", "NodeList"}, {"metadata", json::object{}}, {"items", json::array{v}}};
    kind = "NodeList";
  }
  std::vector<Column> columns;
  json::array (*cells)(const json::value&) = nullptr;
  if (kind == "NodeList") {
    columns = {{"Name", "string"}, {"Status", "string"}, {"Roles", "string"}, {"Age", "string"}, {"Version", "string"}};
    cells = nodeCells;
  } else if (kind == "PodList") {
    columns = {{"Name", "string"}, {"Ready", "string"}, {"Status", "string"}, {"Restarts", "integer"}, {"Age", "string"}};
    cells = podCells;
  } else if (kind == "EventList" && str(v, {"apiVersion"}) == "v1") {
    columns = {{"Last Seen", "string"}, {"Type", "string"}, {"Reason", "string"}, {"Object", "string"}, {"Message", "string"}};
    cells = eventCells;
  } else {
    return std::nullopt;
  }
  json::array defs;
  for (const auto& c : columns) {
    defs.push_back(json::object{{"name", c.name}, {"type", c.type}, {"format", std::string_view(c.name) == "Name" ? "name" : ""},
                                {"description", ""}, {"priority", 0}});
  }
  json::array rows;
  for (const auto& item : v.at("items").as_array()) {
    json::object meta{{"kind", "PartialObjectMetadata"}, {"apiVersion", "meta.k8s.io/v1"}, {"metadata", item.at("metadata")}};
    rows.push_back(json::object{{"cells", cells(item)}, {"object", std::move(meta)}});
  }
  json::object table{{"kind", "Table"},
                     {"apiVersion", "meta.k8s.io/v1"},
                     {"metadata", v.at("metadata")},
                     {"columnDefinitions", std::move(defs)},
                     {"rows", std::move(rows)}};
  return Answer{200, json::serialize(table)};
}

}  // namespace

std::optional<Answer> asTable(const Request& request, const Answer& list) {
  if (request.accept.find("as=Table") == std::string::npos || list.status != 200) return std::nullopt;
  try {
    return tableOf(list);
  } catch (const std::exception&) {  // a list of an unexpected shape: answered as it is
    return std::nullopt;
  }
}

}  // namespace simcluster
