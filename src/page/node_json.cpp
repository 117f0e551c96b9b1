#include "page/node_json.hpp"

#include "page/report_json.hpp"
#include "text/json_writer.hpp"

namespace evenkeel {

std::string nodeDetailJson(const std::string& name, const NodeDetail& detail,
                           const std::optional<std::vector<PodBrief>>& pods) {
  std::string out;
  JsonWriter w(out);
  {
    auto o = w.object();
    w.key("name").string(name);
    w.key("load");
    if (detail.Load) {
      writeJson(w, *detail.Load);
    } else {
      w.null();
    }
    w.key("cpuHistory");
    {
      auto history = w.array();
      for (size_t i = 0; i < detail.CPUHistory.size(); ++i) {
        auto sample = w.object();
        w.key("time").string(formatRFC3339(detail.HistoryTimes[i]));
        const auto& p = detail.CPUHistory[i];
        w.key("cpuPercent").number(p ? std::optional<int64_t>(*p) : std::nullopt);
      }
    }
    w.key("pods");
    if (pods) {
      auto list = w.array();
      for (const auto& p : *pods) {
        auto pod = w.object();
        w.key("namespace").string(p.Namespace);
        w.key("name").string(p.Name);
        w.key("phase").string(p.Phase);
      }
    } else {
      w.null();
      w.key("podsError").string("failed to list pods");
    }
  }
  return out;
}

}  // namespace evenkeel
