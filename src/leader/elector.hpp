// Leader election on a coordination.k8s.io Lease, as Kubernetes' own controllers do it: the
// holder renews every retry period; a replica that has not renewed within the renew deadline
// stops writing, and another may take the Lease once it has seen no renewal for the lease
// duration. Writes use the resourceVersion as read, so of two writers one gets a 409.
//
// Threads: run() is the elector's own thread and the only one that writes the Lease, except
// release() at exit. Renewal never waits on a move. The pass thread asks waitToLead() before a
// pass; the HeldCordon it is handed gets writes allowed while the Lease lasts and revoked when it
// is lost. On loss the elector lifts a held cordon itself, from a fresh read, before others may
// take over. A cordon in place is noted on the Lease, so that the next holder lifts it if this
// replica dies before it could.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "balance/held_cordon.hpp"
#include "cluster/api.hpp"
#include "cluster/lease.hpp"
#include "leader/leader_view.hpp"
#include "leader/timings.hpp"

namespace evenkeel {

struct ElectionConfig {
  std::string Namespace;
  std::string Name = "evenkeel";
  std::string Identity;
  ElectionTimings timings;
};

class Elector {
 public:
  // `seen` hears the view after every round of the loop (on the elector's thread).
  Elector(Clientset clientset, ElectionConfig config, std::function<void(const LeaderView&)> seen = {});

  // The HeldCordon to hand to the passes: writes allowed while leading with at least a retry
  // period of the Lease left, each hold noted on the Lease first.
  HeldCordon& heldCordon() { return *held; }

  // The elector's loop; returns once release() was called.
  void run();
  // Blocks until this replica leads with enough of the Lease left to start a pass.
  void waitToLead();
  // At exit: stops the loop and, when leading, clears the holder (keeping `cordonedNode` noted,
  // for a cordon that could not be lifted); bounded by `deadline`.
  void release(const std::optional<std::string>& cordonedNode, std::chrono::steady_clock::time_point deadline);

  LeaderView view() const;
  const ElectionConfig& config() const { return cfg; }

 private:
  using Clock = std::chrono::steady_clock;
  void tryAcquireOrRenew();  // these two with `calls` held
  void loseLeadership(const std::string& why);
  bool recordHold();
  std::chrono::milliseconds callTimeout() const;  // with `mutex` held
  LeaseSpec ourSpec(const std::optional<Lease>& current, bool acquiring) const;

  Clientset clientset;
  const ElectionConfig cfg;
  const std::function<void(const LeaderView&)> seen;
  std::unique_ptr<HeldCordon> held;

  std::mutex calls;  // one Lease call at a time: the loop's, a hold's, or the release
  std::string lastAcquireError;  // with `calls` held
  mutable std::mutex mutex;  // guards what follows
  std::condition_variable changed;
  bool leading = false;
  bool stopping = false;
  uint64_t renewals = 0;             // successful writes of ours
  Clock::time_point lastRenew{};     // when our last successful write started
  std::optional<Lease> observed;     // the Lease as last read or written
  Clock::time_point observedAt{};    // when `observed` last changed, by our clock
  std::string leader;
};

// The election's configuration from the environment and the service-account folder: the
// namespace from its "namespace" file, the identity from POD_NAME or else the host name.
Result<ElectionConfig> electionConfig(const std::string& serviceAccountDir, ElectionTimings timings);

}  // namespace evenkeel
