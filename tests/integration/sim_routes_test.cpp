// The simulated API server's routes, called without a connection: what each path and query
// answers. The wire (TLS, faults, keep-alive) is covered by the client and fault tests.
#include <gtest/gtest.h>

#include "simcluster/routes.hpp"

namespace {

struct RouteCase {
  const char* method;
  const char* target;
  int status;
  const char* bodyHas;    // a piece the answer's body holds
  const char* bodyLacks;  // and one it must not ("" for none)
};

TEST(SimRoutes, AnswerAsTheApiServerDoes) {
  simcluster::Cluster c;
  c.addNode({.name = "a b"});
  c.addNode({.name = "n2"});
  c.addPod({.ns = "web", .name = "p1", .uid = "u1", .nodeName = "a b"});
  c.addPod({.ns = "db", .name = "p2", .uid = "u2", .nodeName = "n2"});
  const RouteCase cases[] = {
      {"GET", "/api/v1/nodes", 200, R"("name":"n2")", ""},
      {"GET", "/api/v1/nodes/a%20b", 200, R"("name":"a b")", ""},
      {"GET", "/api/v1/nodes/none", 404, R"("message":"nodes \"none\" not found")", ""},
      {"POST", "/api/v1/nodes", 404, "the server could not find the requested resource", ""},
      {"GET", "/api/v1/nodes/a/b", 404, "the server could not find the requested resource", ""},
      {"GET", "/api/v1/pods?fieldSelector=spec.nodeName%3Da+b", 200, R"("name":"p1")", R"("name":"p2")"},
      {"GET", "/api/v1/pods?fieldSelector=spec.nodeName%3Dn9&fieldSelector=spec.nodeName%3Dn2", 200, R"("name":"p2")",
       R"("name":"p1")"},
      {"GET", "/api/v1/namespaces/db/pods", 200, R"("name":"p2")", R"("name":"p1")"},
      {"GET", "/api/v1/pods?fieldSelector=metadata.name%3Dp1", 400, "field label not supported: metadata.name", ""},
      {"GET", "/api/v1/pods?fieldSelector=%zz", 400, "invalid fieldSelector", ""},
      {"DELETE", "/api/v1/namespaces/web/pods/p9", 404, R"("message":"pods \"p9\" not found")", ""},
      {"GET", "/apis/metrics.k8s.io/v1beta1/nodes", 200, R"("kind":"NodeMetricsList")", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.method) + " " + k.target);
    auto a = simcluster::answer(c, simcluster::makeRequest(k.method, k.target, ""));
    std::string body = a.shared ? *a.shared : a.body;
    EXPECT_EQ(a.status, k.status);
    EXPECT_NE(body.find(k.bodyHas), std::string::npos) << body;
    if (*k.bodyLacks) {
      EXPECT_EQ(body.find(k.bodyLacks), std::string::npos) << body;
    }
  }
}

// The per-node listing is served from an index by node: it must follow every kind of change.
TEST(SimRoutes, PerNodeListingFollowsTheCluster) {
  simcluster::Cluster c;
  c.setDefaultPolicy({.recreate = false});
  c.addNode({.name = "n1"});
  c.addNode({.name = "n2"});
  c.addPod({.ns = "web", .name = "p1", .nodeName = "n1"});
  c.addPod({.ns = "web", .name = "p2", .nodeName = "n1"});
  auto names = [&](const char* node) {
    auto body = *c.podListBytes("", node);
    std::string out;
    for (size_t at = 0; (at = body.find(R"("name":"p)", at)) != std::string::npos; at += 8) out += body.substr(at + 8, 2) + " ";
    return out;
  };
  EXPECT_EQ(names("n1"), "p1 p2 ");
  EXPECT_EQ(names("n2"), "");
  c.addPod({.ns = "db", .name = "p3", .nodeName = "n2"});
  c.mutate([](auto&, std::vector<simcluster::SimPod>& pods) { pods[0].nodeName = "n2"; });
  EXPECT_EQ(names("n1"), "p2 ");
  EXPECT_EQ(names("n2"), "p1 p3 ");
  ASSERT_TRUE(c.deletePod("web", "p2"));
  EXPECT_EQ(names("n1"), "");
  EXPECT_EQ(*c.podListBytes("db", "n2"), *c.podListBytes("db", ""));
}

}  // namespace
