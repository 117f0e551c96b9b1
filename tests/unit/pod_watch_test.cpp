#include "cluster/pod_watch.hpp"

#include <gtest/gtest.h>

#include "json_stream/bounded_tree.hpp"

using namespace evenkeel;

namespace {

std::string filler(size_t bytes) {  // small objects, the costliest shape for a tree
  std::string s = "[";
  while (s.size() < bytes) s += R"({"a":0},)";
  s.back() = ']';
  return s;
}

}  // namespace

// One watch line as an event: only the fields the view keeps are read, however long the rest.
TEST(PodWatch, LinesAreReadAsEvents) {
  using T = PodWatchEvent::Type;
  struct Case {
    const char* name;
    std::string line;
    std::string error;  // empty: decoded as below
    T type = T::Bookmark;
    std::string pod;  // namespace/name@node:phase
    std::string version = "";
    int code = 0;
  } cases[] = {
      {"added", R"({"type":"ADDED","object":{"metadata":{"name":"p","namespace":"a","resourceVersion":"7"},)"
                R"("spec":{"nodeName":"n1","containers":[{"name":"c"}]},"status":{"phase":"Running"}}})",
       "", T::Added, "a/p@n1:Running", "7"},
      {"objectFirst", R"({"object":{"metadata":{"name":"p","namespace":"a"}},"type":"DELETED"})", "", T::Deleted, "a/p@:"},
      {"longIgnoredParts", R"({"type":"MODIFIED","object":{"metadata":{"name":"p","namespace":"a","labels":)" +
                               filler(4 << 20) + R"(},"x":)" + filler(1 << 20) + "}}",
       "", T::Modified, "a/p@:"},
      {"bookmark", R"({"type":"BOOKMARK","object":{"kind":"Pod","metadata":{"resourceVersion":"12"}}})", "", T::Bookmark, "@:", "12"},
      {"expired", R"({"type":"ERROR","object":{"kind":"Status","message":"too old resource version","code":410}})", "",
       T::Error, "@:", "", 410},
      {"codeNotAnInteger", R"({"type":"ERROR","object":{"code":"500"}})", "", T::Error, "@:", "", 0},
      {"keySpellingAPath", R"({"type":"ADDED","object":{"metadata/name":"fake","metadata":{"name":"p"}}})", "", T::Added, "/p@:"},
      {"notJson", "ADDED p", "watch event is not a JSON object"},
      {"array", "[1]", "watch event is not a JSON object"},
      {"cutShort", R"({"type":"ADDED","object":{"metadata":)", "watch event is not a JSON object"},
      {"noObject", R"({"type":"ADDED"})", "watch event ADDED has no object"},
      {"objectAString", R"({"type":"ADDED","object":"p"})", "watch event ADDED has no object"},
      {"unknownType", R"({"type":"RENAMED","object":{}})", "unknown watch event type \"RENAMED\""},
      {"nameTooLong", R"({"type":"ADDED","object":{"metadata":{"name":")" + std::string(2 << 20, 'n') + "\"}}}",
       "unable to decode the response body: a value longer than 1 MiB"},
      {"tooLong", R"({"type":"ADDED","object":{"x":")" + std::string(maxWatchLineBytes, 'x') + "\"}}",
       "watch event longer than 16 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = decodeWatchLine(c.line);
    ASSERT_EQ(e ? std::string() : e.error().Message, c.error);
    if (!e) continue;
    EXPECT_EQ(e->type, c.type);
    EXPECT_EQ(e->pod.Namespace + "/" + e->pod.Name + "@" + e->pod.NodeName + ":" + e->pod.Phase, c.pod == "@:" ? "/@:" : c.pod);
    EXPECT_EQ(e->resourceVersion, c.version);
    EXPECT_EQ(e->code, c.code);
  }
}

// A tree is refused once it would take more than its budget, whatever the text's own length.
TEST(BoundedTree, ATreeOverItsBudgetIsRefused) {
  struct Case {
    const char* name;
    std::string doc;
    size_t budget;
    std::string error;
  } cases[] = {
      {"fits", R"({"metadata":{"name":"n"},"x":)" + filler(64 << 10) + "}", 4u << 20, ""},
      {"tooCostly", R"({"metadata":{"name":"n"},"x":)" + filler(512 << 10) + "}", 4u << 20,
       "the document takes more than 4 MiB to hold"},
      {"broken", R"({"metadata":)", 4u << 20, "incomplete JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoundedTreeParser p(c.budget);
    bool fed = true;
    for (size_t i = 0; i < c.doc.size() && fed; i += 1000) fed = p.feed(std::string_view(c.doc).substr(i, 1000)).has_value();
    auto tree = p.finish();
    ASSERT_EQ(tree ? std::string() : tree.error().Message, c.error);
    if (tree) {
      EXPECT_EQ(tree->at("metadata").at("name").as_string(), "n");
    }
  }
}

// What the plan reads of a watched pod, summed as the list decoder sums it: the containers'
// requests, or an init container's when larger.
TEST(PodWatch, EventsCarryRequestsHostPathAndDeletion) {
  auto e = decodeWatchLine(
      R"({"type":"MODIFIED","object":{"metadata":{"name":"p","namespace":"a","deletionTimestamp":"2024-01-01T00:00:00Z",)"
      R"("ownerReferences":[{"kind":"ReplicaSet","uid":"u1"},{"kind":"DaemonSet","uid":"u2"}]},)"
      R"("spec":{"volumes":[{"name":"v","hostPath":{"path":"/x"}}],)"
      R"("initContainers":[{"resources":{"requests":{"cpu":"2","memory":"1Gi"}}}],)"
      R"("containers":[{"resources":{"requests":{"cpu":"500m","memory":"1Gi"}}},{"resources":{"requests":{"cpu":"250m","memory":"1Gi"}}}]}}})");
  ASSERT_TRUE(e) << e.error().Message;
  EXPECT_EQ(e->pod.RequestCPUMilli, 2000);
  EXPECT_EQ(e->pod.RequestMemoryBytes, 2LL << 30);
  EXPECT_TRUE(e->pod.HostPath);
  EXPECT_TRUE(e->pod.Terminating);
  ASSERT_EQ(e->pod.Owners.size(), 2u);
  EXPECT_EQ(e->pod.Owners[1].Kind, "DaemonSet");
  // A quantity the API server would have refused counts as nothing rather than failing the watch.
  auto bad = decodeWatchLine(R"({"type":"ADDED","object":{"spec":{"containers":[{"resources":{"requests":{"cpu":"lots"}}}]}}})");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->pod.RequestCPUMilli, 0);
}
