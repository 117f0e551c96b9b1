// The Lease calls against the simulated API server: what leader election relies on, a 409 for
// the loser of two writers, an update that keeps what it does not own, and a call table that
// names every call the Role must grant.
#include <boost/json.hpp>

#include <fstream>
#include <sstream>

#include "cluster/api_calls.hpp"
#include "cluster/lease.hpp"
#include "sim_fixture.hpp"

using namespace evenkeel;
using namespace std::chrono_literals;

namespace {

class Leases : public SimFixture {};

ApiCall callOf(const simcluster::Recorded& r) {
  const bool named = r.target.find("/leases/") != std::string::npos;
  std::string verb = r.method == "GET" ? (named ? "get" : "list") : r.method == "POST" ? "create" : r.method == "PUT" ? "update" : r.method;
  return {verb, "coordination.k8s.io", "leases"};
}

}  // namespace

TEST_F(Leases, ReadCreateAndUpdateWithConflicts) {
  auto none = getLease(clientset, "ops", "evenkeel", 2s);
  ASSERT_TRUE(none) << none.error().Message;
  EXPECT_FALSE(none->has_value());

  LeaseSpec mine{.HolderIdentity = "a", .LeaseDurationSeconds = 15, .AcquireTime = formatMicroTime({}),
                 .RenewTime = formatMicroTime({}), .CordonedNode = "worker-1", .ReleasedBy = "z"};
  auto created = createLease(clientset, "ops", "evenkeel", mine, 2s);
  ASSERT_TRUE(created) << created.error().Message;
  EXPECT_EQ(created->Spec.HolderIdentity, "a");
  EXPECT_EQ(created->Spec.CordonedNode, "worker-1");
  EXPECT_EQ(created->Spec.ReleasedBy, "z");
  EXPECT_EQ(created->Spec.RenewTime, "1970-01-01T00:00:00.000000Z");
  EXPECT_FALSE(created->ResourceVersion.empty());

  auto again = createLease(clientset, "ops", "evenkeel", mine, 2s);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().HTTPStatus, 409);
  EXPECT_EQ(again.error().Message, "leases.coordination.k8s.io \"evenkeel\" already exists");

  // Someone else's label survives our update; the cordon and release notes go when cleared.
  auto read = getLease(clientset, "ops", "evenkeel", 2s);
  ASSERT_TRUE(read && *read);
  Lease labelled = **read;
  labelled.Object.as_object()["metadata"].as_object()["labels"] = boost::json::object{{"team", "ops"}};
  auto b = updateLease(clientset, labelled, LeaseSpec{.HolderIdentity = "b", .LeaseDurationSeconds = 15, .LeaseTransitions = 1}, 2s);
  ASSERT_TRUE(b) << b.error().Message;
  EXPECT_EQ(b->Spec.HolderIdentity, "b");
  EXPECT_EQ(b->Spec.CordonedNode, "");
  EXPECT_EQ(b->Spec.ReleasedBy, "");
  EXPECT_EQ(b->Spec.LeaseTransitions, 1);
  EXPECT_NE(b->ResourceVersion, created->ResourceVersion);
  EXPECT_NE(boost::json::serialize(b->Object).find(R"("team":"ops")"), std::string::npos);

  // The first writer still holds the old version: its update loses.
  auto stale = updateLease(clientset, **read, mine, 2s);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().HTTPStatus, 409);
  EXPECT_EQ(cluster->leases().holder("ops", "evenkeel"), "b");

  EXPECT_FALSE(getLease(clientset, "ops", "../nodes", 2s));  // never reaches the wire
  EXPECT_FALSE(isObjectName("Upper"));
  EXPECT_TRUE(isObjectName("kube-system"));
}

TEST_F(Leases, EveryCallIsOneTheRoleGrants) {
  ASSERT_TRUE(getLease(clientset, "ops", "evenkeel", 2s));
  auto created = createLease(clientset, "ops", "evenkeel", LeaseSpec{.HolderIdentity = "a", .LeaseDurationSeconds = 15}, 2s);
  ASSERT_TRUE(created);
  ASSERT_TRUE(updateLease(clientset, *created, LeaseSpec{.HolderIdentity = "a", .LeaseDurationSeconds = 15}, 2s));

  std::ifstream in(std::string(EVENKEEL_SOURCE_DIR) + "/src/cluster/lease_calls.json");
  std::stringstream text;
  text << in.rdbuf();
  std::vector<ApiCall> table;
  const boost::json::value rows = boost::json::parse(text.str());
  for (const auto& row : rows.as_array()) {
    const auto& o = row.as_object();
    table.push_back({std::string(o.at("verb").as_string()), std::string(o.at("group").as_string()),
                     std::string(o.at("resource").as_string())});
  }
  std::vector<ApiCall> made;
  for (const auto& r : server->requests()) made.push_back(callOf(r));
  for (const auto& c : made) EXPECT_NE(std::find(table.begin(), table.end(), c), table.end()) << c.Verb;
  for (const auto& c : table) EXPECT_NE(std::find(made.begin(), made.end(), c), made.end()) << c.Verb;
}

// Election keeps its own deadlines: a throttled Lease call fails at once rather than waiting out
// Retry-After, and the next round of the elector tries again.
TEST_F(Leases, AThrottledCallFailsWithoutWaiting) {
  server->addFault({.method = "GET", .pathPrefix = "/apis/coordination.k8s.io", .status = 429,
                    .message = "slow down", .retryAfter = 30, .times = -1});
  auto got = getLease(clientset, "ops", "evenkeel", 2s);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().HTTPStatus, 429);
  EXPECT_EQ(server->requests().size(), 1u);
}
