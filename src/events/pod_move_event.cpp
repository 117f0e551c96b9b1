#include "events/pod_move_event.hpp"

#include "text/json_writer.hpp"

namespace evenkeel {

void appendJson(std::string& out, const PodMoveEvent& e) {
  JsonWriter w(out);
  auto o = w.object();
  w.key("time").string(formatRFC3339(e.Time));
  w.key("namespace").string(e.Namespace);
  w.key("pod").string(e.Pod);
  w.key("fromNode").string(e.FromNode);
  w.key("toNode").string(e.ToNode);
  w.key("reason").string(e.Reason);
}

std::string toJson(const PodMoveEvent& e) {
  std::string out;
  appendJson(out, e);
  return out;
}

}  // namespace evenkeel
