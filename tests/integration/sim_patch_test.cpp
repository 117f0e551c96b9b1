// simcluster's node patches: merge patches and JSON Patches as the API server applies them.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "simcluster/json_patch.hpp"

TEST(SimPatch, MergeAndJsonPatches) {
  const char* node = R"({"metadata":{"name":"n","labels":{"a":"1","b":"2"}},"spec":{"unschedulable":true,"taints":[1,2]}})";
  struct Case {
    const char* patch;
    const char* want;  // empty: the patch is refused and the node unchanged
  } cases[] = {
      {R"({"spec":{"unschedulable":null}})", R"({"metadata":{"name":"n","labels":{"a":"1","b":"2"}},"spec":{"taints":[1,2]}})"},
      {R"({"spec":{"unschedulable":false},"metadata":{"labels":{"b":null,"c":"3"}}})",
       R"({"metadata":{"name":"n","labels":{"a":"1","c":"3"}},"spec":{"unschedulable":false,"taints":[1,2]}})"},
      {R"({"spec":{"taints":[3]}})", R"({"metadata":{"name":"n","labels":{"a":"1","b":"2"}},"spec":{"unschedulable":true,"taints":[3]}})"},
      {R"([{"op":"replace","path":"/spec/unschedulable","value":false}])",
       R"({"metadata":{"name":"n","labels":{"a":"1","b":"2"}},"spec":{"unschedulable":false,"taints":[1,2]}})"},
      {R"([{"op":"remove","path":"/spec/unschedulable"},{"op":"add","path":"/spec/taints/-","value":3}])",
       R"({"metadata":{"name":"n","labels":{"a":"1","b":"2"}},"spec":{"taints":[1,2,3]}})"},
      {R"([{"op":"add","path":"/metadata/labels/x~1y","value":"z"},{"op":"remove","path":"/spec/taints/0"}])",
       R"({"metadata":{"name":"n","labels":{"a":"1","b":"2","x/y":"z"}},"spec":{"unschedulable":true,"taints":[2]}})"},
      {R"([{"op":"test","path":"/spec/unschedulable","value":true},{"op":"replace","path":"/spec/unschedulable","value":false}])",
       R"({"metadata":{"name":"n","labels":{"a":"1","b":"2"}},"spec":{"unschedulable":false,"taints":[1,2]}})"},
      // A failed test, a missing path or a bad index leaves the node as it was, earlier operations included.
      {R"([{"op":"replace","path":"/spec/unschedulable","value":false},{"op":"test","path":"/spec/unschedulable","value":true}])", ""},
      {R"([{"op":"replace","path":"/spec/missing","value":1}])", ""},
      {R"([{"op":"remove","path":"/spec/taints/5"}])", ""},
      {R"([{"op":"move","from":"/spec","path":"/x"}])", ""},
  };
  for (const auto& c : cases) {
    auto doc = boost::json::parse(node);
    auto patch = boost::json::parse(c.patch);
    bool ok = true;
    if (patch.is_array()) {
      ok = simcluster::applyJsonPatch(doc, patch.as_array()).has_value();
    } else {
      simcluster::applyMergePatch(doc, patch);
    }
    EXPECT_EQ(ok, *c.want != '\0') << c.patch;
    EXPECT_EQ(doc, boost::json::parse(*c.want ? c.want : node)) << c.patch;
  }
}
