// In-cluster configuration: the API server from KUBERNETES_SERVICE_HOST/PORT and the pod's
// service-account token, CA and namespace from its folder (the standard one for the service, another in tests).
#pragma once

#include <string>

#include "error.hpp"

namespace evenkeel {

inline constexpr const char* defaultServiceAccountDir = "/var/run/secrets/kubernetes.io/serviceaccount";

struct InClusterConfig {
  std::string server;     // https://host:port, IPv6 hosts in brackets
  std::string tokenFile;  // re-read when it changes; tokens rotate
  std::string caFile;     // empty when ca.crt did not load: the system's roots verify instead
  std::string token;      // the token as read at start
  std::string Namespace;  // the pod's namespace from the folder's "namespace" file, trimmed; empty when unreadable
};

Result<InClusterConfig> inClusterConfig(const std::string& serviceAccountDir = defaultServiceAccountDir);

// The file's content without surrounding whitespace, or the error as the standard client words it.
Result<std::string> readTokenFile(const std::string& path);

}  // namespace evenkeel
