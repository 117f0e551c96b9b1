// simcluster's disruption budgets, evictions, graceful termination and pod metrics, called
// without a connection.
#include <gtest/gtest.h>

#include <thread>

#include "simcluster/routes.hpp"

using simcluster::Cluster;
using simcluster::SimBudget;
using simcluster::SimPod;

namespace {

SimPod app(std::string name, std::string phase = "Running") {
  return SimPod{.ns = "shop", .name = std::move(name), .nodeName = "n1", .phase = std::move(phase),
                .owners = {{.kind = "ReplicaSet", .name = "web", .uid = "rs-web"}}, .labels = {{"app", "web"}}};
}

std::string bodyOf(const simcluster::Answer& a) { return a.shared ? *a.shared : a.body; }

std::string eviction(const std::string& name) {
  return R"({"kind":"Eviction","apiVersion":"policy/v1","metadata":{"name":")" + name + R"(","namespace":"shop"}})";
}

}  // namespace

TEST(SimBudgets, DisruptionsAllowedFollowTheHealthyPods) {
  struct Case {
    std::optional<std::string> minAvailable, maxUnavailable;
    int64_t desired, allowed;  // with three running pods and one pending
  } cases[] = {
      {"2", {}, 2, 1},   {"3", {}, 3, 0},   {"5", {}, 5, 0},  {"50%", {}, 2, 1},
      {{}, "1", 3, 0},   {{}, "2", 2, 1},   {{}, "50%", 2, 1}, {{}, "100%", 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minAvailable.value_or("-") + " / " + c.maxUnavailable.value_or("-"));
    Cluster cluster;
    for (auto name : {"a", "b", "c"}) cluster.addPod(app(name));
    cluster.addPod(app("d", "Pending"));
    cluster.addPod(SimPod{.ns = "shop", .name = "other", .labels = {{"app", "other"}}});
    cluster.addBudget(SimBudget{.ns = "shop", .name = "web", .matchLabels = {{"app", "web"}},
                                .minAvailable = c.minAvailable, .maxUnavailable = c.maxUnavailable});
    auto s = cluster.budgetStatus("shop", "web");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->expectedPods, 4);
    EXPECT_EQ(s->currentHealthy, 3);
    EXPECT_EQ(s->desiredHealthy, c.desired);
    EXPECT_EQ(s->disruptionsAllowed, c.allowed);
  }
}

TEST(SimBudgets, EvictionsAnswerAsTheApiServerDoes) {
  Cluster c;
  c.addPod(app("a"));
  c.addPod(app("b"));
  c.addPod(app("p", "Pending"));
  c.addPod(SimPod{.ns = "shop", .name = "free", .labels = {{"app", "free"}}});
  c.addBudget(SimBudget{.ns = "shop", .name = "web", .matchLabels = {{"app", "web"}}, .minAvailable = "1"});
  struct Case {
    const char* pod;
    std::string body;
    int status;
    const char* bodyHas;
  } cases[] = {
      {"a", eviction("a"), 201, R"("status":"Success")"},
      // b is the last healthy pod the budget needs (a is gone; a replacement is not yet running).
      {"b", eviction("b"), 429, "The disruption budget web needs 1 healthy pods and has 1 currently"},
      {"p", eviction("p"), 201, R"("status":"Success")"},  // not running: nothing to break
      {"free", eviction("free"), 201, R"("status":"Success")"},
      {"gone", eviction("gone"), 404, R"(pods \"gone\" not found)"},
      {"b", eviction("a"), 400, "name in URL does not match name in Eviction object"},
      {"b", "not json", 400, "unknown format"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.pod) + " " + k.body);
    auto a = simcluster::answer(c, simcluster::makeRequest("POST", std::string("/api/v1/namespaces/shop/pods/") + k.pod + "/eviction", k.body));
    EXPECT_EQ(a.status, k.status);
    EXPECT_NE(bodyOf(a).find(k.bodyHas), std::string::npos) << bodyOf(a);
    EXPECT_EQ(a.retryAfter, -1);  // a budget's refusal carries no Retry-After
  }
  EXPECT_EQ(c.deletedPods(), (std::vector<std::string>{"shop/a", "shop/p", "shop/free"}));

  c.addBudget(SimBudget{.ns = "shop", .name = "web-too", .matchLabels = {{"app", "web"}}, .maxUnavailable = "1"});
  auto a = simcluster::answer(c, simcluster::makeRequest("POST", "/api/v1/namespaces/shop/pods/b/eviction", eviction("b")));
  EXPECT_EQ(a.status, 500);
  EXPECT_NE(bodyOf(a).find("more than one PodDisruptionBudget"), std::string::npos);
}

TEST(SimTermination, AGracePeriodKeepsThePodTerminatingThenItGoes) {
  Cluster c;
  c.addNode({.name = "n1"});
  c.setDefaultPolicy({.recreateAfter = std::chrono::milliseconds(0)});
  SimPod p = app("a");
  p.terminationGracePeriodSeconds = 1;
  c.addPod(p);
  // No gracePeriodSeconds: the pod's own second applies.
  auto a = simcluster::answer(c, simcluster::makeRequest("DELETE", "/api/v1/namespaces/shop/pods/a", R"({"kind":"DeleteOptions","apiVersion":"v1"})"));
  ASSERT_EQ(a.status, 200);
  EXPECT_NE(a.body.find(R"("deletionGracePeriodSeconds":1)"), std::string::npos) << a.body;
  auto listed = bodyOf(simcluster::answer(c, simcluster::makeRequest("GET", "/api/v1/namespaces/shop/pods", "")));
  EXPECT_NE(listed.find(R"("name":"a")"), std::string::npos);
  EXPECT_NE(listed.find(R"("deletionTimestamp")"), std::string::npos);
  // Deleting it again neither restarts its grace period nor makes a second replacement.
  (void)simcluster::answer(c, simcluster::makeRequest("DELETE", "/api/v1/namespaces/shop/pods/a", "{}"));
  EXPECT_EQ(c.deletedPods(), std::vector<std::string>{"shop/a"});

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto present = [&](const std::string& name) {
    for (const auto& q : c.pods())
      if (q.name == name) return true;
    return false;
  };
  while (present("a") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(present("a"));
  size_t replacements = 0;
  for (const auto& q : c.pods()) replacements += q.owners.front().uid == "rs-web";
  EXPECT_EQ(replacements, 1u);
}

TEST(SimPodMetrics, RunningPodsByNamespace) {
  Cluster c;
  SimPod a = app("a");
  a.cpuMilli = 250;
  c.addPod(a);
  c.addPod(app("p", "Pending"));
  c.addPod(SimPod{.ns = "db", .name = "pg", .nodeName = "n1"});
  auto shop = bodyOf(simcluster::answer(c, simcluster::makeRequest("GET", "/apis/metrics.k8s.io/v1beta1/namespaces/shop/pods", "")));
  EXPECT_NE(shop.find(R"("name":"a","namespace":"shop")"), std::string::npos) << shop;
  EXPECT_NE(shop.find(R"("cpu":"250000000n")"), std::string::npos) << shop;
  EXPECT_EQ(shop.find(R"("name":"p")"), std::string::npos);
  EXPECT_EQ(shop.find(R"("name":"pg")"), std::string::npos);
  auto all = bodyOf(simcluster::answer(c, simcluster::makeRequest("GET", "/apis/metrics.k8s.io/v1beta1/pods", "")));
  EXPECT_NE(all.find(R"("name":"pg")"), std::string::npos);
}
