// The coordination.k8s.io/v1 Lease calls that leader election needs: read, create, and update
// with optimistic concurrency (the resourceVersion as read; a 409 means another writer won).
// lease_calls.json beside this header lists them for the Role that grants them (deploy/ha/).
// The object is kept whole so that an update writes back everything it does not change. Safe
// to call from several threads at once, like every cluster call.
#pragma once

#include <boost/json/value.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/api.hpp"
#include "error.hpp"

namespace evenkeel {

// The Lease's spec as leader election uses it; times are MicroTime text as the API writes them.
struct LeaseSpec {
  std::string HolderIdentity;  // empty: nobody holds it
  int64_t LeaseDurationSeconds = 0;
  std::string AcquireTime;
  std::string RenewTime;
  int64_t LeaseTransitions = 0;
  std::string CordonedNode;  // the annotation below: a cordon the holder has placed and not yet lifted
  std::string ReleasedBy;    // the second: the holder that cleared holderIdentity on its way out
};

inline constexpr const char* cordonedNodeAnnotation = "evenkeel.io/cordoned-node";
inline constexpr const char* releasedByAnnotation = "evenkeel.io/released-by";

struct Lease {
  std::string Namespace;
  std::string Name;
  std::string ResourceVersion;
  LeaseSpec Spec;
  boost::json::value Object;  // as read
};

// Nothing when the Lease does not exist.
Result<std::optional<Lease>> getLease(const Clientset& client, const std::string& ns, const std::string& name,
                                      std::chrono::milliseconds timeout);
// Fails with HTTPStatus 409 when the Lease exists already.
Result<Lease> createLease(const Clientset& client, const std::string& ns, const std::string& name,
                          const LeaseSpec& spec, std::chrono::milliseconds timeout);
// Writes `spec` over the Lease as read, with its resourceVersion; HTTPStatus 409 when it changed since.
Result<Lease> updateLease(const Clientset& client, const Lease& read, const LeaseSpec& spec,
                          std::chrono::milliseconds timeout);

// MicroTime: RFC 3339 in UTC with six fraction digits, as the API writes lease times.
std::string formatMicroTime(std::chrono::system_clock::time_point t);

// Whether `s` can name a namespace or a Lease (a DNS-1123 subdomain, at most 253 characters), so
// that it goes into a request path as it is.
bool isObjectName(std::string_view s);

}  // namespace evenkeel
