#include "page/api_json.hpp"

#include "text/json_writer.hpp"

namespace evenkeel {

std::string eventsJson(const std::vector<PodMoveEvent>& history) {
  std::string out;
  JsonWriter w(out);
  {
    auto list = w.array();
    for (const auto& e : history) appendJson(w.raw(), e);
  }
  return out;
}

std::string namesJson(const std::vector<std::string_view>& names) {
  std::string out;
  JsonWriter w(out);
  {
    auto list = w.array();
    for (auto n : names) w.string(n);
  }
  return out;
}

std::string podsByNodeJson(const std::map<std::string, std::vector<std::string>>& podsByNode) {
  std::string out;
  JsonWriter w(out);
  {
    auto o = w.object();
    for (const auto& [node, pods] : podsByNode) {
      w.escapedKey(node);
      auto list = w.array();
      for (const auto& p : pods) w.string(p);
    }
  }
  return out;
}

std::string configJson(std::string_view clusterName) {
  std::string out;
  JsonWriter w(out);
  {
    auto o = w.object();
    w.key("animationDurationMs").number(2000);
    w.key("clusterName").string(clusterName);
    w.key("version").string("1.1");
  }
  return out;
}

}  // namespace evenkeel
