// Discovery, so that real clients (kubectl) find the resources simcluster serves: the legacy
// documents /api, /api/v1, /apis, /apis/GROUP and /apis/GROUP/VERSION, and /version. Each lists
// only what the routes answer, with the verbs they take.
#include <fmt/format.h>

#include "simcluster/routes.hpp"

namespace simcluster {

namespace {

struct Group {
  const char* name;
  const char* version;
  const char* resources;  // the APIResourceList's resources array
};

constexpr const char* coreResources =
    R"([{"name":"events","singularName":"event","namespaced":true,"kind":"Event","verbs":["create","list"],"shortNames":["ev"]},)"
    R"({"name":"nodes","singularName":"node","namespaced":false,"kind":"Node","verbs":["get","list","patch","update","watch"],"shortNames":["no"]},)"
    R"({"name":"pods","singularName":"pod","namespaced":true,"kind":"Pod","verbs":["delete","list","watch"],"shortNames":["po"]}])";

constexpr Group groups[] = {
    {"coordination.k8s.io", "v1",
     R"([{"name":"leases","singularName":"lease","namespaced":true,"kind":"Lease","verbs":["create","get","update"]}])"},
    {"events.k8s.io", "v1",
     R"([{"name":"events","singularName":"event","namespaced":true,"kind":"Event","verbs":["create","list"],"shortNames":["ev"]}])"},
    {"metrics.k8s.io", "v1beta1",
     R"([{"name":"nodes","singularName":"","namespaced":false,"kind":"NodeMetrics","verbs":["list"]}])"},
};

std::string groupJson(const Group& g) {
  return fmt::format(R"({{"name":"{0}","versions":[{{"groupVersion":"{0}/{1}","version":"{1}"}}],)"
                     R"("preferredVersion":{{"groupVersion":"{0}/{1}","version":"{1}"}}}})",
                     g.name, g.version);
}

std::string resourceList(std::string_view groupVersion, std::string_view resources) {
  return fmt::format(R"({{"kind":"APIResourceList","apiVersion":"v1","groupVersion":"{}","resources":{}}})", groupVersion,
                     resources);
}

}  // namespace

std::vector<Route> discoveryRoutes() {
  std::vector<Route> routes = {
      {"GET", "/api",
       [](Cluster&, const Request&) {
         return Answer{200, R"({"kind":"APIVersions","versions":["v1"],"serverAddressByClientCIDRs":[{"clientCIDR":"0.0.0.0/0","serverAddress":"127.0.0.1"}]})"};
       }},
      {"GET", "/api/v1", [](Cluster&, const Request&) { return Answer{200, resourceList("v1", coreResources)}; }},
      {"GET", "/apis",
       [](Cluster&, const Request&) {
         std::string list;
         for (const auto& g : groups) list += (list.empty() ? "" : ",") + groupJson(g);
         return Answer{200, R"({"kind":"APIGroupList","apiVersion":"v1","groups":[)" + list + "]}"};
       }},
      {"GET", "/version",
       [](Cluster&, const Request&) {
         return Answer{200, R"({"major":"1","minor":"32","gitVersion":"v1.32.0-simcluster","platform":"linux/amd64"})"};
       }},
  };
  for (const auto& g : groups) {
    routes.push_back({"GET", fmt::format("/apis/{}", g.name), [&g](Cluster&, const Request&) {
                        return Answer{200, R"({"kind":"APIGroup","apiVersion":"v1",)" + groupJson(g).substr(1)};
                      }});
    routes.push_back({"GET", fmt::format("/apis/{}/{}", g.name, g.version), [&g](Cluster&, const Request&) {
                        return Answer{200, resourceList(fmt::format("{}/{}", g.name, g.version), g.resources)};
                      }});
  }
  return routes;
}

}  // namespace simcluster
