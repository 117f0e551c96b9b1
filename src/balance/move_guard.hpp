// The placement guard of one move (PLACEMENT=guard|guard-strict): our taint on the planned nodes
// (placement_guard.hpp), placed after the cordon and lifted when the replacement is bound (seen
// through PassWatch::ownedPods, else by listing the namespace), at guard-strict's timeout, when
// the wait would end, or when the guard goes out of scope, whichever is first. A stop or a lost
// lease lifts it through the custody instead. Pass thread only.
#pragma once

#include <chrono>
#include <string>
#include <unordered_set>

#include "balance/custody.hpp"
#include "balance/pass_report.hpp"
#include "balance/pass_settings.hpp"
#include "balance/placement_guard.hpp"
#include "cluster/api.hpp"

namespace evenkeel {

class MoveGuard {
 public:
  // Nothing happens without a plan. Otherwise notes the owner's pods before the delete, places the
  // taints and fills record.Guard.
  MoveGuard(const Clientset& clientset, CordonCustody& custody, const GuardPlan* plan, const Pod& pod,
            const CordonTimings& t, const PassWatch& watch, MoveRecord& record);
  ~MoveGuard();  // lifts what is still placed
  MoveGuard(const MoveGuard&) = delete;
  MoveGuard& operator=(const MoveGuard&) = delete;

  // After the delete: waits for the replacement to be bound off `source`, then lifts. Returns the
  // move's timings with what is left of its wait.
  MoveTimings awaitBound(const std::string& source, const MoveTimings& t);

 private:
  std::optional<std::string> boundNode(const std::string& source) const;
  void lift();

  const Clientset& clientset;
  CordonCustody& custody;
  const Pod& pod;
  const CordonTimings& timings;
  const PassWatch& watch;
  MoveRecord& record;
  std::string ownerUID;
  std::unordered_set<uint64_t> before;  // UID hashes of the owner's pods before the delete
  std::vector<std::string> placed;
  std::chrono::steady_clock::time_point placedAt;
  std::optional<std::chrono::nanoseconds> strictTimeout;
  bool active = false;
  bool useView = false;  // the pods view had listed at the start: it tells the binding
};

}  // namespace evenkeel
