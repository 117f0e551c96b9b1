// The nodes view's watch events: decoded as the node list decodes its items, and applied to
// the view so that it hands out what a fresh list would.
#include "cluster/nodes_view.hpp"

#include <gtest/gtest.h>

#include "../log_capture.hpp"
#include "../scoped_env.hpp"
#include "settings/node_view.hpp"

using namespace evenkeel;

namespace {

using T = NodeWatchEvent::Type;

std::string nodeObject(const std::string& name, const std::string& cpu, const std::string& more = "") {
  return R"({"metadata":{"name":")" + name + R"(","resourceVersion":"9","labels":{"zone":"a"},)" +
         R"("annotations":{"evenkeel.io/cordoned-by":"me"}},"spec":{"unschedulable":true,)" +
         R"("taints":[{"key":"k","value":"v","effect":"NoSchedule"}]},"status":{"capacity":{"cpu":")" + cpu +
         R"(","memory":"1Gi"},"allocatable":{"cpu":"1","memory":"512Mi"}})" + more + "}";
}

std::string line(const char* type, const std::string& object) {
  return std::string(R"({"type":")") + type + R"(","object":)" + object + "}";
}

// A node as a short text: name cpu/memory alloc cpu/memory, unschedulable, mark, taints.
std::string brief(const NodeAmounts& n) {
  std::string s = n.Name + " " + std::to_string(n.CPUMilli) + "/" + std::to_string(n.MemoryBytes) + " " +
                  std::to_string(n.AllocatableCPUMilli) + "/" + std::to_string(n.AllocatableMemoryBytes) +
                  (n.Unschedulable ? " cordoned" : "") + (n.CordonedBy.empty() ? "" : " by " + n.CordonedBy);
  for (const auto& t : n.Taints) s += " " + t.Key + "=" + t.Value + ":" + t.Effect;
  return s;
}

}  // namespace

// An event's node holds what a listed node holds, decoded by the same decoder.
TEST(NodeWatch, LinesAreReadAsEvents) {
  struct Case {
    const char* name;
    std::string line;
    std::string error;  // empty: decoded as below
    T type = T::Bookmark;
    std::string node = "";
    std::string version = "";
    int code = 0;
  } cases[] = {
      {"added", line("ADDED", nodeObject("n1", "2")), "", T::Added, "n1 2000/1073741824 1000/536870912 cordoned by me k=v:NoSchedule", "9"},
      {"modified", line("MODIFIED", nodeObject("n1", "500m")), "", T::Modified,
       "n1 500/1073741824 1000/536870912 cordoned by me k=v:NoSchedule", "9"},
      {"deleted", line("DELETED", R"({"metadata":{"name":"n2","resourceVersion":"11"}})"), "", T::Deleted, "n2 0/0 0/0", "11"},
      {"bookmark", R"({"type":"BOOKMARK","object":{"kind":"Node","metadata":{"resourceVersion":"12"}}})", "", T::Bookmark, "", "12"},
      {"expired", R"({"type":"ERROR","object":{"kind":"Status","status":"Failure","message":"too old","code":410}})", "", T::Error, "",
       "", 410},
      {"badCapacity", line("ADDED", nodeObject("n1", "two")), "cpu \"two\" of node \"n1\": "},
      {"noName", line("ADDED", R"({"metadata":{}})"), "watch event's node has no name"},
      {"noObject", R"({"type":"ADDED"})", "watch event ADDED has no object"},
      {"unknownType", line("RENAMED", nodeObject("n1", "1")), "unknown watch event type \"RENAMED\""},
      {"notJson", "ADDED n1", "watch event is not a JSON object"},
      {"objectItems", line("ADDED", R"({"metadata":{"name":"n1"},"items":[{"metadata":{"name":"x"}}]})"), "", T::Added, "n1 0/0 0/0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = decodeNodeWatchLine(c.line, true);
    ASSERT_EQ(e ? std::string() : e.error().Message.substr(0, c.error.size()), c.error);
    if (!e) continue;
    EXPECT_EQ(e->type, c.type);
    if (!c.node.empty()) {
      EXPECT_EQ(brief(e->node), c.node);
    }
    EXPECT_EQ(e->resourceVersion, c.version);
    EXPECT_EQ(e->code, c.code);
  }
  auto labelled = decodeNodeWatchLine(line("ADDED", nodeObject("n1", "2")), true);
  ASSERT_TRUE(labelled);
  EXPECT_EQ(labelled->labels, (ObjectLabels{{"zone", "a"}}));
  auto unlabelled = decodeNodeWatchLine(line("ADDED", nodeObject("n1", "2")), false);
  ASSERT_TRUE(unlabelled);
  EXPECT_TRUE(unlabelled->labels.empty());
}

// Events after a listing, each applied as the watch would: the view's nodes after each.
TEST(NodesView, EventsChangeWhatItHandsOut) {
  auto node = [](std::string name, int64_t cpu, bool cordoned = false) {
    return NodeAmounts{.Name = std::move(name), .CPUMilli = cpu, .Unschedulable = cordoned};
  };
  NodesView view(Clientset{}, NodesViewOptions{.labels = true, .maxNodes = 3});
  EXPECT_FALSE(view.Nodes()) << "nothing before the first listing";
  view.Replace({.items = {node("b", 2000), node("a", 1000)}, .labels = {{{"zone", "b"}}, {{"zone", "a"}}}, .resourceVersion = "10"});
  struct Step {
    const char* name;
    NodeWatchEvent event;
    bool applied;
    std::string nodes;  // "name:cpu[!]" in name order, ! for cordoned
    std::string version;
  } steps[] = {
      {"cordoned by someone else", {.type = T::Modified, .node = node("a", 1000, true), .resourceVersion = "11"}, true, "a:1000! b:2000", "11"},
      {"capacity changed", {.type = T::Modified, .node = node("b", 4000), .resourceVersion = "12"}, true, "a:1000! b:4000", "12"},
      {"new node", {.type = T::Added, .node = node("c", 500), .resourceVersion = "13"}, true, "a:1000! b:4000 c:500", "13"},
      {"past the cap", {.type = T::Added, .node = node("d", 500), .resourceVersion = "14"}, false, "a:1000! b:4000 c:500", "14"},
      {"known node at the cap", {.type = T::Added, .node = node("c", 600), .resourceVersion = "15"}, true, "a:1000! b:4000 c:600", "15"},
      {"deleted", {.type = T::Deleted, .node = node("b", 0), .resourceVersion = "16"}, true, "a:1000! c:600", "16"},
      {"deleted unknown", {.type = T::Deleted, .node = node("z", 0), .resourceVersion = "17"}, true, "a:1000! c:600", "17"},
      {"bookmark", {.type = T::Bookmark, .resourceVersion = "20"}, true, "a:1000! c:600", "20"},
      {"expired", {.type = T::Error, .code = 410}, true, "a:1000! c:600", "20"},
  };
  for (auto& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(view.Apply(std::move(s.event)), s.applied);
    std::vector<ObjectLabels> labels;
    auto nodes = view.Nodes(&labels);
    ASSERT_TRUE(nodes);
    std::string shown;
    for (const auto& n : *nodes) shown += (shown.empty() ? "" : " ") + n.Name + ":" + std::to_string(n.CPUMilli) + (n.Unschedulable ? "!" : "");
    EXPECT_EQ(shown, s.nodes);
    EXPECT_EQ(labels.size(), nodes->size());
    EXPECT_EQ(view.Stats().ResourceVersion, s.version);
  }
  EXPECT_EQ(view.Stats().Events, 6u);  // the node left out is no event applied
  std::vector<ObjectLabels> labels;
  ASSERT_TRUE(view.Nodes(&labels));
  EXPECT_TRUE(labels.front().empty()) << "an event is the whole node: one without labels has none";
  EXPECT_GT(view.StateBytes(), 0u);
}

// A view that does not keep labels hands out nothing to a pass that needs them: it lists.
TEST(NodesView, WithoutLabelsGivesNoneToAPassThatSelects) {
  NodesView view(Clientset{});
  view.Replace({.items = {NodeAmounts{.Name = "a"}}, .resourceVersion = "1"});
  EXPECT_TRUE(view.Nodes());
  std::vector<ObjectLabels> labels;
  EXPECT_FALSE(view.Nodes(&labels));
}

TEST(NodeViewSetting, TwoSpellingsElseTheWarningAndList) {
  struct Case {
    const char* value;  // nullptr: unset
    NodeView want;
    std::vector<std::string> log;
  } cases[] = {
      {nullptr, NodeView::List, {}},
      {"", NodeView::List, {}},
      {"list", NodeView::List, {}},
      {"watch", NodeView::Watch, {"NODE_VIEW                  = watch"}},
      {"Watch", NodeView::List, {"Invalid NODE_VIEW: Watch, using default list"}},
      {"watch ", NodeView::List, {"Invalid NODE_VIEW: watch , using default list"}},
  };
  static constexpr const char* owned[] = {"NODE_VIEW"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    ScopedEnv env(owned, {});
    if (c.value) setenv("NODE_VIEW", c.value, 1);
    LogCapture log;
    NodeView got = readNodeView();
    logNodeView(got);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(log.all(), c.log);
  }
}
