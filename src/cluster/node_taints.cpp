#include "cluster/node_taints.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "cluster/node_update.hpp"
#include "text/percent_coding.hpp"

namespace evenkeel {

namespace {

const boost::json::object* objectAt(const boost::json::value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto* found = v.as_object().if_contains(key);
  return found && found->is_object() ? &found->as_object() : nullptr;
}

std::string textAt(const boost::json::object& o, const char* key) {
  auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : "";
}

bool isOurs(const boost::json::value& t) {
  return t.is_object() && textAt(t.as_object(), "key") == overloadTaintKey;
}

}  // namespace

TaintPatch taintPatchFor(const boost::json::value& node, const TaintAsk& ask) {
  boost::json::array taints;
  if (auto* spec = objectAt(node, "spec")) {
    if (auto* list = spec->if_contains("taints"); list && list->is_array()) taints = list->as_array();
  }
  std::string mark, version;
  if (auto* meta = objectAt(node, "metadata")) {
    version = textAt(*meta, "resourceVersion");
    if (auto* notes = meta->if_contains("annotations"); notes && notes->is_object()) mark = textAt(notes->as_object(), taintMarkKey);
  }
  auto asked = [&](const boost::json::value& t) { return isOurs(t) && textAt(t.as_object(), "effect") == ask.effect; };
  bool present = std::any_of(taints.begin(), taints.end(), asked);
  bool anyOfOurKey = std::any_of(taints.begin(), taints.end(), isOurs);
  // With marks, a taint of our key is ours only under our mark; an unmarked one somebody else put.
  bool markOurs = ask.marker.empty() || mark == ask.marker || (mark.empty() && !anyOfOurKey);
  if (present == ask.on) return {.outcome = markOurs || !ask.on ? TaintWrite::Unchanged : TaintWrite::NotOurs};
  if (!markOurs) return {.outcome = TaintWrite::NotOurs};

  boost::json::value patch = {{"metadata", {{"resourceVersion", version}}}};
  auto& meta = patch.as_object()["metadata"].as_object();
  if (ask.on) {
    taints.push_back({{"key", overloadTaintKey}, {"value", overloadTaintValue}, {"effect", ask.effect}});
    if (!ask.marker.empty() && mark != ask.marker) meta["annotations"] = {{taintMarkKey, ask.marker}};
  } else {
    taints.erase(std::remove_if(taints.begin(), taints.end(), asked), taints.end());
    if (!mark.empty() && std::none_of(taints.begin(), taints.end(), isOurs)) {
      meta["annotations"] = {{taintMarkKey, nullptr}};
    }
  }
  // A merge patch replaces the array whole: the other taints go back exactly as read.
  boost::json::value list = taints.empty() ? boost::json::value(nullptr) : boost::json::value(std::move(taints));
  patch.as_object()["spec"] = {{"taints", std::move(list)}};
  return {.outcome = TaintWrite::Written, .body = boost::json::serialize(patch)};
}

Result<TaintWrite> writeOverloadTaint(const Clientset& client, const std::string& nodeName, const TaintAsk& ask,
                                      const TaintRetry& retry) {
  using namespace std::chrono;
  auto limits = [&]() -> NodeCallLimits {
    if (!retry.deadline) return {};
    auto left = std::max(duration_cast<milliseconds>(*retry.deadline - steady_clock::now()), milliseconds(1));
    return {.timeout = left, .retryWaitBudget = left};
  };
  Error last{fmt::format("failed to {} node {} after retries", ask.on ? "taint" : "untaint", nodeName)};
  for (int i = 0; i < retry.attempts; ++i) {
    if (retry.deadline && steady_clock::now() >= *retry.deadline) break;
    auto node = getNode(client, nodeName, limits());
    if (!node) return std::unexpected(node.error());
    TaintPatch p = taintPatchFor(node->Object, ask);
    if (p.outcome != TaintWrite::Written) return p.outcome;
    ApiRequest req{.method = "PATCH",
                   .path = "/api/v1/nodes/" + percentEncodeComponent(nodeName),
                   .body = std::move(p.body),
                   .contentType = "application/merge-patch+json",
                   .verb = "patch",
                   .resource = "nodes",
                   .name = nodeName};
    auto l = limits();
    req.timeout = l.timeout;
    req.retryWaitBudget = l.retryWaitBudget;
    auto r = perform(*client.transport, req, [](std::string_view) -> Result<void> { return {}; });
    if (r) return TaintWrite::Written;
    last = r.error();
    if (i + 1 == retry.attempts) break;
    steady_clock::duration pause = retry.pause;
    if (retry.deadline) pause = std::min(pause, *retry.deadline - steady_clock::now());
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
  return std::unexpected(last);
}

}  // namespace evenkeel
