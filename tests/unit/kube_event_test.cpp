#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "cluster/kube_events.hpp"

using namespace evenkeel;

TEST(KubeEvent, ObjectAsTheApiTakesIt) {
  KubeEvent e{.Type = "Warning",
              .Reason = "UncordonFailed",
              .Action = "Move",
              .Note = std::string(1000, 'x') + "é" + std::string(100, 'y'),  // over 1 kB, a 2-byte letter at the cut
              .Regarding = {.Kind = "Pod", .APIVersion = "v1", .Namespace = "shop", .Name = std::string(250, 'p')},
              .Related = ObjectReference{.Kind = "Node", .APIVersion = "v1", .Name = "worker-1"},
              .Time = std::chrono::system_clock::time_point(std::chrono::microseconds(1710000000123456))};
  auto v = boost::json::parse(kubeEventJson(e, EventReporter{.Instance = "evenkeel-7d9c"})).as_object();
  EXPECT_EQ(v.at("apiVersion"), "events.k8s.io/v1");
  EXPECT_EQ(v.at("kind"), "Event");
  EXPECT_EQ(v.at("eventTime"), "2024-03-09T16:00:00.123456Z");
  EXPECT_EQ(v.at("reportingController"), "evenkeel");
  EXPECT_EQ(v.at("reportingInstance"), "evenkeel-7d9c");
  EXPECT_EQ(v.at("type"), "Warning");
  EXPECT_EQ(v.at("reason"), "UncordonFailed");
  EXPECT_EQ(v.at("action"), "Move");
  std::string note(v.at("note").as_string());
  EXPECT_EQ(note, std::string(1000, 'x') + "é" + std::string(22, 'y'));
  const auto& md = v.at("metadata").as_object();
  EXPECT_EQ(md.at("namespace"), "shop");
  std::string name(md.at("name").as_string());
  EXPECT_LE(name.size(), 253u);
  EXPECT_TRUE(name.ends_with(".17bb23f0ad46ca00")) << name;  // the time in nanoseconds, hex
  EXPECT_EQ(v.at("regarding"), (boost::json::object{{"kind", "Pod"}, {"apiVersion", "v1"}, {"name", e.Regarding.Name}, {"namespace", "shop"}}));
  EXPECT_EQ(v.at("related"), (boost::json::object{{"kind", "Node"}, {"apiVersion", "v1"}, {"name", "worker-1"}}));

  // About a cluster-scoped object, with no related one: in "default", no related member.
  e.Regarding = {.Kind = "Node", .APIVersion = "v1", .Name = "worker-1"};
  e.Related.reset();
  v = boost::json::parse(kubeEventJson(e, EventReporter{.Instance = "x"})).as_object();
  EXPECT_EQ(v.at("metadata").at("namespace"), "default");
  EXPECT_FALSE(v.contains("related"));
}
