#include "cluster/list_decoders.hpp"

#include <gtest/gtest.h>

using namespace evenkeel;

namespace {

std::string listOf(size_t n, const std::string& item) {
  std::string doc = R"({"kind":"List","items":[)";
  doc.reserve(doc.size() + n * (item.size() + 1));
  for (size_t i = 0; i < n; ++i) {
    if (i) doc += ",";
    doc += item;
  }
  return doc + "]}";
}

}  // namespace

// A list that does not end must not fill memory: one item past the limit fails the decoding.
TEST(ListDecoders, AListWithMoreItemsThanTheLimitIsCut) {
  const std::string node = R"({"metadata":{"name":"n"},"status":{"capacity":{"cpu":"1"}}})";
  EXPECT_EQ(decodeNodeList(listOf(maxNodeItems, node))->size(), maxNodeItems);
  auto nodes = decodeNodeList(listOf(maxNodeItems + 1, node));
  ASSERT_FALSE(nodes);
  EXPECT_EQ(nodes.error().Message, "the list has more than 20000 items");

  const std::string pod = R"({"metadata":{"name":"p"}})";
  size_t seen = 0;
  auto pods = decodePodList(listOf(maxPodItems + 1, pod), [&](Pod&&) { ++seen; });
  ASSERT_FALSE(pods);
  EXPECT_EQ(pods.error().Message, "the list has more than 600000 items");
  EXPECT_EQ(seen, maxPodItems);
}

TEST(ListDecoders, ANodesCordonAndMarkAreRead) {
  auto nodes = decodeNodeList(
      R"({"items":[{"metadata":{"name":"a","annotations":{"x":"y","evenkeel.io/cordoned-by":"evenkeel/ns"}},)"
      R"("spec":{"unschedulable":true}},{"metadata":{"name":"b"}}]})");
  ASSERT_TRUE(nodes);
  ASSERT_EQ(nodes->size(), 2u);
  EXPECT_TRUE((*nodes)[0].Unschedulable);
  EXPECT_EQ((*nodes)[0].CordonedBy, "evenkeel/ns");
  EXPECT_FALSE((*nodes)[1].Unschedulable);
  EXPECT_EQ((*nodes)[1].CordonedBy, "");
}

// Lists as the API never sends them are refused rather than read as something they are not: a
// key that spells a path, a second items array, items that are an object or nested arrays.
TEST(ListDecoders, ListsShapedAsNoApiSendsAreRefused) {
  struct Case {
    const char* name;
    std::string doc;
    std::string error;         // empty: decoded
    std::vector<std::string> names;  // the pods heard
  } cases[] = {
      {"keyThatSpellsAPath", R"({"items":[{"metadata/name":"fake","metadata":{"name":"real"}}]})", "", {"real"}},
      {"duplicateItems", R"({"items":[{"metadata":{"name":"a"}}],"items":[{"metadata":{"name":"b"}}]})",
       "unable to decode the response body: more than one items array", {"a"}},
      {"itemsAnObject", R"({"items":{"metadata":{"name":"a"}}})", "unable to decode the response body: items is not an array", {}},
      {"nestedArrays", R"({"items":[[{"metadata":{"name":"a"}}]]})", "unable to decode the response body: more than one items array", {}},
      {"emptyThenNone", R"({"items":[],"kind":"PodList"})", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> names;
    auto r = decodePodList(c.doc, [&](Pod&& p) { names.push_back(p.Name); });
    EXPECT_EQ(r ? std::string() : r.error().Message, c.error);
    EXPECT_EQ(names, c.names);
    std::string nodes = c.doc;  // the node decoder holds to the same shape
    auto n = decodeNodeList(nodes);
    EXPECT_EQ(n ? std::string() : n.error().Message, c.error);
  }
}

// What the scope rules read of a pod: volumes always, priority and the move annotation, and the
// labels, only when the listing asks for them.
TEST(ListDecoders, APodsScopeFieldsAreReadWhenAsked) {
  const std::string pod =
      R"({"items":[{"metadata":{"name":"p","labels":{"app":"web","app.kubernetes.io/name":"shop","t~x":"1"},)"
      R"("annotations":{"other":"x","evenkeel.io/move":"never"}},"spec":{"priority":2000000000,"volumes":[)"
      R"({"name":"cache","emptyDir":{}},{"name":"data","persistentVolumeClaim":{"claimName":"d"}},)"
      R"({"name":"logs","hostPath":{"path":"/var/log"}}]}}]})";
  std::vector<Pod> seen;
  ASSERT_TRUE(decodePodList(pod, [&](Pod&& p) { seen.push_back(std::move(p)); }, false, true, true));
  ASSERT_TRUE(decodePodList(pod, [&](Pod&& p) { seen.push_back(std::move(p)); }));
  ASSERT_EQ(seen.size(), 2u);
  const Pod& asked = seen[0];
  EXPECT_TRUE(asked.EmptyDir && asked.PersistentClaim && asked.HostPath);
  EXPECT_TRUE(asked.MoveNever);
  EXPECT_EQ(asked.Priority, 2000000000);
  std::vector<std::pair<std::string, std::string>> labels = {{"app", "web"}, {"app.kubernetes.io/name", "shop"}, {"t~x", "1"}};
  EXPECT_EQ(asked.Labels, labels);
  const Pod& plain = seen[1];
  EXPECT_TRUE(plain.EmptyDir && plain.PersistentClaim && plain.HostPath);
  EXPECT_FALSE(plain.MoveNever);
  EXPECT_FALSE(plain.Priority);
  EXPECT_TRUE(plain.Labels.empty());

  struct Case {
    const char* name;
    std::string metaAndSpec;
    bool moveNever;
    std::optional<int64_t> priority;
  } cases[] = {
      {"otherValue", R"("metadata":{"annotations":{"evenkeel.io/move":"Never"}})", false, std::nullopt},
      {"notAString", R"("metadata":{"annotations":{"evenkeel.io/move":true}})", false, std::nullopt},
      {"negativePriority", R"("spec":{"priority":-5})", false, -5},
      {"priorityNotANumber", R"("spec":{"priority":"high"})", false, std::nullopt},
      {"fractionPriority", R"("spec":{"priority":1.5})", false, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<Pod> got;
    ASSERT_TRUE(decodePodList("{\"items\":[{" + c.metaAndSpec + "}]}", [&](Pod&& p) { got.push_back(std::move(p)); },
                              false, true))
        << c.name;
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].MoveNever, c.moveNever) << c.name;
    EXPECT_EQ(got[0].Priority, c.priority) << c.name;
  }
}

TEST(ListDecoders, ANodesLabelsAreReadWhenAsked) {
  const std::string list =
      R"({"items":[{"metadata":{"name":"a","labels":{"pool":"gpu","kubernetes.io/os":"linux"}}},{"metadata":{"name":"b"}}]})";
  std::vector<ObjectLabels> labels;
  auto with = decodeNodeList(list, false, &labels);
  ASSERT_TRUE(with);
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0], (ObjectLabels{{"pool", "gpu"}, {"kubernetes.io/os", "linux"}}));
  EXPECT_TRUE(labels[1].empty());
  EXPECT_EQ(with->size(), 2u);
}
