#include "events/pod_move_event.hpp"

#include "text/json_string.hpp"

namespace evenkeel {

void appendJson(std::string& out, const PodMoveEvent& e) {
  out += "{\"time\":";
  appendJsonString(out, formatRFC3339(e.Time));
  out += ",\"namespace\":";
  appendJsonString(out, e.Namespace);
  out += ",\"pod\":";
  appendJsonString(out, e.Pod);
  out += ",\"fromNode\":";
  appendJsonString(out, e.FromNode);
  out += ",\"toNode\":";
  appendJsonString(out, e.ToNode);
  out += ",\"reason\":";
  appendJsonString(out, e.Reason);
  out += "}";
}

std::string toJson(const PodMoveEvent& e) {
  std::string out;
  appendJson(out, e);
  return out;
}

}  // namespace evenkeel
