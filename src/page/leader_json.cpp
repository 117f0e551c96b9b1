#include "page/leader_json.hpp"

#include "text/json_writer.hpp"

namespace evenkeel {

std::string leadershipText(const LeaderView& v) {
  if (v.leading) return "leading";
  return v.leader.empty() ? "standby, no leader" : "standby, leader is " + v.leader;
}

std::string leaderJson(const std::optional<LeaderView>& v) {
  std::string out;
  JsonWriter w(out);
  {
    auto o = w.object();
    w.key("leaderElection").boolean(v.has_value());
    w.key("leading").boolean(!v || v->leading);
    w.key("identity").string(v ? v->identity : "");
    w.key("leader").string(v ? v->leader : "");
    w.key("status").string(v ? leadershipText(*v) : "leader election off");
  }
  return out;
}

}  // namespace evenkeel
