// The coordination.k8s.io/v1 group: Leases in a namespace (read, create, update with
// resourceVersion conflicts), worded as the API server words its refusals.
#include <boost/json.hpp>
#include <fmt/format.h>

#include "text/json_string.hpp"
#include "simcluster/routes.hpp"

namespace simcluster {

using evenkeel::jsonString;

namespace {

Answer refusal(LeaseStore::Result r, const std::string& name) {
  auto details = fmt::format(R"({{"name":{},"group":"coordination.k8s.io","kind":"leases"}})", jsonString(name));
  switch (r) {
    case LeaseStore::Result::NotFound: return notFound("leases.coordination.k8s.io", name);
    case LeaseStore::Result::Exists:
      return {409, statusBody(409, "AlreadyExists", fmt::format("leases.coordination.k8s.io \"{}\" already exists", name), details)};
    case LeaseStore::Result::Conflict:
      return {409, statusBody(409, "Conflict",
                              fmt::format("Operation cannot be fulfilled on leases.coordination.k8s.io \"{}\": the object has "
                                          "been modified; please apply your changes to the latest version and try again",
                                          name),
                              details)};
    case LeaseStore::Result::BadBody: return badRequest("the body of the request was in an unknown format");
    case LeaseStore::Result::Ok: break;
  }
  return {500, statusBody(500, "InternalError", "unknown lease result")};
}

std::string nameInBody(const std::string& body) {
  boost::system::error_code ec;
  auto v = boost::json::parse(body, ec);
  if (ec || !v.is_object()) return {};
  auto* md = v.as_object().if_contains("metadata");
  auto* name = md && md->is_object() ? md->as_object().if_contains("name") : nullptr;
  return name && name->is_string() ? std::string(name->get_string()) : std::string();
}

}  // namespace

std::vector<Route> coordinationRoutes() {
  return {
      {"GET", "/apis/coordination.k8s.io/v1/namespaces/*/leases/*",
       [](Cluster& c, const Request& r) {
         auto lease = c.leases().get(r.parts[4], r.parts[6]);
         return lease ? Answer{200, *lease} : notFound("leases.coordination.k8s.io", r.parts[6]);
       }},
      {"POST", "/apis/coordination.k8s.io/v1/namespaces/*/leases",
       [](Cluster& c, const Request& r) {
         std::string out;
         auto result = c.leases().create(r.parts[4], r.body, out);
         return result == LeaseStore::Result::Ok ? Answer{201, out} : refusal(result, nameInBody(r.body));
       }},
      {"PUT", "/apis/coordination.k8s.io/v1/namespaces/*/leases/*",
       [](Cluster& c, const Request& r) {
         std::string out;
         auto result = c.leases().update(r.parts[4], r.parts[6], r.body, out);
         return result == LeaseStore::Result::Ok ? Answer{200, out} : refusal(result, r.parts[6]);
       }},
  };
}

}  // namespace simcluster
