// The two ways a move takes a pod off its node beside the plain zero-grace delete of api.hpp
// (built here too, so one DeleteOptions serves all three): a delete that may leave the grace
// period to the pod, and an eviction through the pod's eviction subresource (policy/v1), which
// the API server refuses with 429 while a PodDisruptionBudget of the pod allows no disruption.
// Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cluster/api.hpp"

namespace evenkeel {

// gracePeriodSeconds as given, or none at all (the pod's terminationGracePeriodSeconds applies).
// A `uid` works as for deletePod: the precondition that the pod under the name still has it, and
// a call whose answer was lost sent again, the pod found gone then meaning success.
Result<void> deletePodWithGrace(const Clientset& client, const std::string& ns, const std::string& name,
                                std::optional<int64_t> graceSeconds, const std::string& uid = "");
Result<void> evictPod(const Clientset& client, const std::string& ns, const std::string& name,
                      std::optional<int64_t> graceSeconds, const std::string& uid = "");

// The answer by which the API refuses an eviction that would break a disruption budget.
inline bool isBudgetRefusal(const Error& e) { return e.HTTPStatus == 429; }

}  // namespace evenkeel
