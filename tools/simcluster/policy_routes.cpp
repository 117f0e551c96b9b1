// The eviction subresource of pods (policy/v1 Eviction, posted under the core group's pods).
#include <boost/json.hpp>
#include <fmt/format.h>

#include "simcluster/routes.hpp"
#include "text/json_string.hpp"

namespace simcluster {

using evenkeel::jsonString;

namespace {

// Checks the body against the URL, lets the cluster decide and carry out the eviction in one call,
// then turns the outcome into the HTTP status a client expects. In the split path, segment 3 is
// the namespace and segment 5 the pod's name.
Answer evict(Cluster& c, const Request& r) {
  const std::string& ns = r.parts[3];
  const std::string& name = r.parts[5];
  boost::system::error_code ec;
  auto v = boost::json::parse(r.body, ec);
  if (ec || !v.is_object()) return badRequest("the body of the request was in an unknown format");
  const auto& obj = v.as_object();
  std::string bodyName;
  if (auto* md = obj.if_contains("metadata"); md && md->is_object()) {
    if (auto* n = md->as_object().if_contains("name"); n && n->is_string()) bodyName = n->as_string().c_str();
  }
  // A body without a string metadata.name leaves bodyName empty, so it is refused here as well.
  if (bodyName != name) return badRequest("name in URL does not match name in Eviction object");
  DeleteOptions options;
  // Written back to text so that the reader of plain DeleteOptions bodies serves here too. Without
  // this field the uid stays empty and the grace period unset.
  if (auto* opts = obj.if_contains("deleteOptions"); opts && opts->is_object()) options = readDeleteOptions(boost::json::serialize(*opts));
  using O = Cluster::Eviction::Outcome;
  auto e = c.evictPod(ns, name, options.uid, options.grace);
  switch (e.outcome) {
    case O::Evicted:
      return {201, R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Success","code":201})"};
    case O::NoSuchPod:
      return notFound("pods", name);
    // For this outcome the budget field carries the UID the pod really has, not a budget's name.
    case O::OtherUID:
      return {409, statusBody(409, "Conflict",
                              fmt::format("Precondition failed: UID in precondition: {}, UID in object meta: {}", options.uid, e.budget))};
    case O::SeveralBudgets:
      return {500, statusBody(500, "InternalError",
                              "This pod has more than one PodDisruptionBudget, which the eviction subresource does not support.")};
    // The cause goes in the details as JSON text, so it is quoted first: a budget's name cannot
    // break the body.
    case O::BudgetRefused: {
      // No Retry-After: the refusal stands until the budget's pods change.
      std::string cause = fmt::format("The disruption budget {} needs {} healthy pods and has {} currently", e.budget,
                                      e.status.desiredHealthy, e.status.currentHealthy);
      return {429, statusBody(429, "TooManyRequests", "Cannot evict pod as it would violate the pod's disruption budget.",
                              fmt::format(R"({{"causes":[{{"reason":"DisruptionBudget","message":{}}}]}})", jsonString(cause)))};
    }
  }
  // Reached by none of the outcomes handled above, since each of those cases returns.
  return {500, statusBody(500, "InternalError", "unreachable")};
}

}  // namespace

std::vector<Route> policyRoutes() {
  return {
      {"POST", "/api/v1/namespaces/*/pods/*/eviction", evict},
  };
}

}  // namespace simcluster
