// The fields the guard rails read: pod timestamps and requests, node allocatable, pod metrics.
#include <gtest/gtest.h>

#include "cluster/list_decoders.hpp"
#include "cluster/pod_metrics.hpp"

using namespace evenkeel;

TEST(GuardDecoders, PodRequestsTimestampsAndTermination) {
  const char* body = R"({"kind":"PodList","items":[
    {"metadata":{"name":"a","namespace":"s","creationTimestamp":"2026-01-01T00:00:00Z","deletionTimestamp":"2026-01-01T00:00:30Z"},
     "spec":{"initContainers":[{"name":"i1","resources":{"requests":{"cpu":"2","memory":"1Gi"}}},
                               {"name":"i2","resources":{"requests":{"cpu":"500m"}}}],
             "containers":[{"name":"c1","resources":{"requests":{"cpu":"250m","memory":"512Mi"}}},
                           {"name":"c2","resources":{"requests":{"cpu":"0.5","memory":"1Gi"}}},
                           {"name":"c3","resources":{}}]},
     "status":{"phase":"Running"}},
    {"metadata":{"name":"b","namespace":"s","creationTimestamp":"not a time"},
     "spec":{"containers":[{"name":"c","resources":{"requests":{"cpu":"1500m"}}}]}}]})";
  struct Case {
    bool requests;
    int64_t cpuA, memA, cpuB;
  } cases[] = {{true, 2000, 1536LL << 20, 1500}, {false, 0, 0, 0}};
  for (const auto& c : cases) {
    std::vector<Pod> pods;
    ASSERT_TRUE(decodePodList(body, [&](Pod&& p) { pods.push_back(std::move(p)); }, c.requests));
    ASSERT_EQ(pods.size(), 2u);
    // The larger of the biggest init container and the containers' sum, per resource.
    EXPECT_EQ(pods[0].RequestCPUMilli, c.cpuA);
    EXPECT_EQ(pods[0].RequestMemoryBytes, c.memA);
    EXPECT_EQ(pods[1].RequestCPUMilli, c.cpuB);
    EXPECT_TRUE(pods[0].Terminating);
    EXPECT_FALSE(pods[1].Terminating);
    ASSERT_TRUE(pods[0].Created);
    EXPECT_EQ(pods[0].Created->time_since_epoch(), std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}.time_since_epoch());
    EXPECT_FALSE(pods[1].Created);
  }
  auto bad = decodePodList(R"({"items":[{"metadata":{"name":"x"},"spec":{"containers":[{"resources":{"requests":{"cpu":"lots"}}}]}}]})",
                           [](Pod&&) {}, true);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Message.find(R"(cpu request "lots" of pod "x")"), std::string::npos) << bad.error().Message;
}

TEST(GuardDecoders, NodeAllocatableBesideCapacity) {
  auto nodes = decodeNodeList(R"({"items":[
    {"metadata":{"name":"n1"},"status":{"capacity":{"cpu":"4","memory":"16Gi"},"allocatable":{"cpu":"3800m","memory":"15Gi"}}},
    {"metadata":{"name":"n2"},"status":{"capacity":{"cpu":"2","memory":"1Gi"},"allocatable":{"cpu":"oops","memory":"1Gi"}}}]})",
                              true);
  ASSERT_TRUE(nodes) << nodes.error().Message;  // a bad allocatable does not fail the list
  ASSERT_EQ(nodes->size(), 2u);
  EXPECT_EQ((*nodes)[0].CPUMilli, 4000);
  EXPECT_EQ((*nodes)[0].AllocatableCPUMilli, 3800);
  EXPECT_EQ((*nodes)[0].AllocatableMemoryBytes, 15LL << 30);
  EXPECT_EQ((*nodes)[1].AllocatableCPUMilli, 0);
  EXPECT_EQ((*nodes)[1].AllocatableMemoryBytes, 1LL << 30);
  auto plain = decodeNodeList(R"({"items":[{"metadata":{"name":"n1"},"status":{"allocatable":{"cpu":"3800m"}}}]})");
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)[0].AllocatableCPUMilli, 0);  // not asked for
}

TEST(GuardDecoders, PodMetricsSumTheContainers) {
  auto usage = decodePodMetricsList(R"({"kind":"PodMetricsList","items":[
    {"metadata":{"name":"a","namespace":"s"},"window":"18s","containers":[
      {"name":"c1","usage":{"cpu":"9559630n","memory":"1024Ki"}},{"name":"c2","usage":{"cpu":"250m","memory":"1Mi"}}]},
    {"metadata":{"name":"b","namespace":"t"},"containers":[]}]})");
  ASSERT_TRUE(usage) << usage.error().Message;
  ASSERT_EQ(usage->size(), 2u);
  EXPECT_EQ((*usage)[0].Name, "a");
  EXPECT_EQ((*usage)[0].Namespace, "s");
  EXPECT_EQ((*usage)[0].CPUMilli, 10 + 250);
  EXPECT_EQ((*usage)[0].MemoryBytes, 2LL << 20);
  EXPECT_EQ((*usage)[1].CPUMilli, 0);
  EXPECT_FALSE(decodePodMetricsList(R"({"items":[{"containers":[{"usage":{"cpu":"x"}}]}]})"));
  EXPECT_FALSE(decodePodMetricsList(R"({"items":[)"));
}
