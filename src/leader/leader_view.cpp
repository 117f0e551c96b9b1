#include "leader/leader_view.hpp"

#include "text/json_string.hpp"

namespace evenkeel {

std::string leadershipText(const LeaderView& v) {
  if (v.leading) return "leading";
  return v.leader.empty() ? "standby, no leader" : "standby, leader is " + v.leader;
}

std::string leaderJson(const std::optional<LeaderView>& v) {
  std::string out = "{\"leaderElection\":";
  out += v ? "true" : "false";
  out += ",\"leading\":";
  out += !v || v->leading ? "true" : "false";
  out += ",\"identity\":";
  appendJsonString(out, v ? v->identity : "");
  out += ",\"leader\":";
  appendJsonString(out, v ? v->leader : "");
  out += ",\"status\":";
  appendJsonString(out, v ? leadershipText(*v) : "leader election off");
  out += "}";
  return out;
}

}  // namespace evenkeel
