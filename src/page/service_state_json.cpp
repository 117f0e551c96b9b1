#include "page/service_state_json.hpp"

#include "text/json_writer.hpp"

namespace evenkeel {

std::string serviceStateJson(const std::optional<ApiCallNote>& lastCall, const std::vector<std::string>& cordonsHeld) {
  std::string out;
  JsonWriter w(out);
  {
    auto o = w.object();
    w.key("clusterApi");
    if (lastCall) {
      auto c = w.object();
      w.key("answered").boolean(lastCall->Answered);
      w.key("at").string(formatRFC3339(lastCall->At));
      w.key("call").string(lastCall->Call);
      if (!lastCall->Answered) w.key("error").string(lastCall->Error);
      w.key("lastAnsweredAt");
      if (lastCall->LastAnsweredAt) {
        w.string(formatRFC3339(*lastCall->LastAnsweredAt));
      } else {
        w.null();
      }
    } else {
      w.null();
    }
    w.key("cordonsHeld");
    auto a = w.array();
    for (const auto& n : cordonsHeld) w.string(n);
  }
  return out;
}

std::string podSearchJson(std::string_view state, std::string_view query, const std::optional<PodsView::Found>& found) {
  std::string out;
  JsonWriter w(out);
  {
    auto o = w.object();
    w.key("state").string(state);
    w.key("query").string(query);
    w.key("matched").number(uint64_t{found ? found->Matched : 0});
    w.key("pods");
    auto a = w.array();
    if (found) {
      for (const auto& p : found->Pods) {
        auto po = w.object();
        w.key("namespace").string(p.Namespace);
        w.key("name").string(p.Name);
        w.key("node");
        if (p.Node.empty()) {
          w.null();
        } else {
          w.string(p.Node);
        }
        w.key("phase").string(p.Phase);
      }
    }
  }
  return out;
}

}  // namespace evenkeel
