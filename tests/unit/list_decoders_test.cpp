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
