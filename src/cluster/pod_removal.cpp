#include "cluster/pod_removal.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include "text/percent_coding.hpp"

namespace evenkeel {

namespace {

std::string podPath(const std::string& ns, const std::string& name) {
  return "/api/v1/namespaces/" + percentEncodeComponent(ns) + "/pods/" + percentEncodeComponent(name);
}

boost::json::object deleteOptions(std::optional<int64_t> graceSeconds, const std::string& uid) {
  boost::json::object o{{"kind", "DeleteOptions"}, {"apiVersion", "v1"}};
  if (graceSeconds) o["gracePeriodSeconds"] = *graceSeconds;
  if (!uid.empty()) o["preconditions"] = {{"uid", uid}};
  return o;
}

Result<void> send(const Clientset& client, ApiRequest req) {
  return perform(*client.transport, req, [](std::string_view) -> Result<void> { return {}; });
}

}  // namespace

Result<void> deletePodWithGrace(const Clientset& client, const std::string& ns, const std::string& name,
                                std::optional<int64_t> graceSeconds, const std::string& uid) {
  return send(client, ApiRequest{.method = "DELETE",
                                 .path = podPath(ns, name),
                                 .body = boost::json::serialize(deleteOptions(graceSeconds, uid)),
                                 .verb = "delete",
                                 .resource = "pods",
                                 .name = name,
                                 .goneMeansDone = !uid.empty()});
}

// The plain delete of api.hpp is the zero-grace one.
Result<void> deletePod(const Clientset& client, const std::string& ns, const std::string& name, const std::string& uid) {
  return deletePodWithGrace(client, ns, name, 0, uid);
}

Result<void> evictPod(const Clientset& client, const std::string& ns, const std::string& name,
                      std::optional<int64_t> graceSeconds, const std::string& uid) {
  boost::json::object eviction{{"kind", "Eviction"},
                               {"apiVersion", "policy/v1"},
                               {"metadata", {{"name", name}, {"namespace", ns}}},
                               {"deleteOptions", deleteOptions(graceSeconds, uid)}};
  return send(client, ApiRequest{.method = "POST",
                                 .path = podPath(ns, name) + "/eviction",
                                 .body = boost::json::serialize(eviction),
                                 .verb = "create",
                                 .resource = "pods",
                                 .name = name,
                                 .goneMeansDone = !uid.empty()});
}

}  // namespace evenkeel
