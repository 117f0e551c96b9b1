// The simulated cluster's Leases (coordination.k8s.io/v1): kept as the JSON objects clients
// wrote, with the server's metadata (resourceVersion, uid, creationTimestamp) on top. An update
// whose resourceVersion is not the stored one is a conflict, as the API server makes it. Every
// member is safe to call from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace simcluster {

class LeaseStore {
 public:
  enum class Result { Ok, NotFound, Exists, Conflict, BadBody };

  std::optional<std::string> get(const std::string& ns, const std::string& name) const;
  // `out` is the stored object on Ok.
  Result create(const std::string& ns, const std::string& body, std::string& out);
  Result update(const std::string& ns, const std::string& name, const std::string& body, std::string& out);

  // For tests: spec.holderIdentity of the Lease, nothing when there is no such Lease.
  std::optional<std::string> holder(const std::string& ns, const std::string& name) const;

 private:
  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, std::string> leases;  // (namespace, name) -> object
  uint64_t version = 0;
};

}  // namespace simcluster
