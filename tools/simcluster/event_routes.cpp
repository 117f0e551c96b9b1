// Events: created through events.k8s.io/v1 and listed in that form and in the core v1 form
// (kubectl reads the core one), per namespace or across all of them.
#include <fmt/format.h>

#include "simcluster/routes.hpp"

namespace simcluster {

namespace {

Answer createEvent(Cluster& c, const Request& r) {
  const std::string& ns = r.parts[4];
  std::string out;
  switch (c.events().create(ns, r.body, out)) {
    case EventStore::CreateResult::Created: return {201, out};
    case EventStore::CreateResult::Invalid:
      return {422, statusBody(422, "Invalid", "Event.events.k8s.io is invalid: a required field is missing or out of bounds")};
    case EventStore::CreateResult::AlreadyExists:
      return {409, statusBody(409, "AlreadyExists", "events.events.k8s.io already exists",
                              R"({"group":"events.k8s.io","kind":"events"})")};
  }
  return {500, statusBody(500, "InternalError", "unknown create result")};
}

// parts: apis/events.k8s.io/v1/[namespaces/NS/]events or api/v1/[namespaces/NS/]events
std::string namespaceOf(const Request& r) { return r.parts.size() >= 5 && r.parts[r.parts.size() - 3] == "namespaces" ? r.parts[r.parts.size() - 2] : ""; }

}  // namespace

std::vector<Route> eventRoutes() {
  auto listV1 = [](Cluster& c, const Request& r) { return Answer{200, c.events().listJson(namespaceOf(r))}; };
  auto listCore = [](Cluster& c, const Request& r) { return Answer{200, c.events().coreListJson(namespaceOf(r))}; };
  return {
      {"POST", "/apis/events.k8s.io/v1/namespaces/*/events", createEvent},
      {"GET", "/apis/events.k8s.io/v1/events", listV1},
      {"GET", "/apis/events.k8s.io/v1/namespaces/*/events", listV1},
      {"GET", "/api/v1/events", listCore},
      {"GET", "/api/v1/namespaces/*/events", listCore},
  };
}

}  // namespace simcluster
