// PATCH of a node, as kubectl cordon and uncordon send it: the patch is applied to the node as
// stored and the result written as an update would be (so the same rules and conflicts hold).
// An array body is a JSON Patch, an object a merge or strategic merge patch.
#include <boost/json.hpp>
#include <fmt/format.h>

#include "simcluster/json_patch.hpp"
#include "simcluster/routes.hpp"

namespace simcluster {

namespace {

Answer patchNode(Cluster& c, const Request& r) {
  const std::string& name = r.parts[3];
  boost::system::error_code ec;
  boost::json::value patch = boost::json::parse(r.body, ec);
  if (ec || !(patch.is_object() || patch.is_array())) return badRequest("the body of the request was in an unknown format");
  // Read, patch, write back; a writer in between makes the write conflict, so read again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto current = c.nodeJson(name);
    if (!current) return notFound("nodes", name);
    boost::json::value node = boost::json::parse(*current);
    if (patch.is_array()) {
      if (auto p = applyJsonPatch(node, patch.as_array()); !p) {
        return {422, statusBody(422, "Invalid", fmt::format("the patch could not be applied: {}", p.error().Message))};
      }
    } else {
      applyMergePatch(node, patch);
    }
    std::string out;
    switch (c.updateNode(name, boost::json::serialize(node), out)) {
      case Cluster::UpdateResult::Ok: return {200, out};
      case Cluster::UpdateResult::NotFound: return notFound("nodes", name);
      case Cluster::UpdateResult::BadBody: return badRequest("the patched node is not an object");
      case Cluster::UpdateResult::Conflict: continue;
    }
  }
  return {409, statusBody(409, "Conflict", fmt::format("Operation cannot be fulfilled on nodes \"{}\": the object has been modified", name))};
}

}  // namespace

std::vector<Route> nodePatchRoutes() { return {{"PATCH", "/api/v1/nodes/*", patchNode}}; }

}  // namespace simcluster
