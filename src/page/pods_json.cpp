#include "page/pods_json.hpp"

#include "text/json_writer.hpp"

namespace evenkeel {

namespace {

// {"state":...,["error":...,]"KEY":{...}}, the inner object's members written by `members`.
template <typename F>
std::string stateAnd(std::string_view state, std::string_view error, std::string_view key, F&& members) {
  std::string out;
  JsonWriter w(out);
  {
    auto o = w.object();
    w.key("state").string(state);
    if (!error.empty()) w.key("error").string(error);
    w.key(key);
    auto inner = w.object();
    members(w);
  }
  return out;
}

}  // namespace

std::string podCountsJson(const PodCounts& c) {
  return stateAnd(c.State, c.Error, "counts", [&](JsonWriter& w) {
    for (const auto& [node, n] : c.ByNode) w.escapedKey(node).number(n);
  });
}

std::string podNamesJson(const PodNames& n) {
  return stateAnd(n.State, n.Error, "nodes", [&](JsonWriter& w) {
    for (const auto& [node, names] : n.ByNode) {
      w.escapedKey(node);
      auto list = w.array();
      for (auto name : names) w.string(name);
    }
  });
}

std::shared_ptr<const RenderedBody> podCountsBody(const PodsView& view) { return view.Counts(&podCountsJson); }
std::shared_ptr<const RenderedBody> podNamesBody(const PodsView& view) { return view.Names(&podNamesJson); }

}  // namespace evenkeel
