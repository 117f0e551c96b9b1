// Leader election on a coordination.k8s.io Lease, as Kubernetes' own controllers do it: the
// holder renews every retry period; a replica that has not renewed within the renew deadline
// stops writing, and another may take the Lease once it has seen no renewal for the lease
// duration. Writes use the resourceVersion as read, so of two writers one gets a 409.
//
// A standby never takes over sooner than its own lease duration (or the Lease's, if longer) after
// the last change it saw, whatever the Lease says; an empty holder is free at once only when the
// holder it saw released it (noted on the Lease), not when a third party cleared it.
//
// Threads: run() is the elector's own thread and the only one that writes the Lease, except
// renewNow() from the pass thread and release() at exit. Renewal never waits on a move. The pass
// thread asks waitToLead() before a pass. The hooks run on the thread that wrote or read the
// Lease, with a Lease call under way: stoppedLeading must be done by its deadline, so that the
// work it guards stops before others may take over. The node `noted` names goes on the Lease,
// so that the next holder lifts it if this replica dies before it could.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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

struct LeadershipHooks {
  using Clock = std::chrono::steady_clock;
  // Leading anew: our writes are good until `until`; `leftover` is the node the last holder noted
  // as cordoned and not lifted (empty: none).
  std::function<void(Clock::time_point until, const std::string& leftover)> startedLeading;
  std::function<void(Clock::time_point until)> renewed;
  // `lost` is the log line that says so ("Lost lease NS/NAME: why"); done by `liftBy`.
  std::function<void(const std::string& lost, Clock::time_point liftBy)> stoppedLeading;
  // The node to note on the Lease, if any.
  std::function<std::optional<std::string>()> noted;
  // The view after every round of the loop.
  std::function<void(const LeaderView&)> seen;
};

class Elector {
 public:
  Elector(Clientset clientset, ElectionConfig config, LeadershipHooks hooks = {});

  // Renews at once (to note a cordon about to be placed): true when still leading after a write
  // of ours. From the pass thread.
  bool renewNow();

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
  std::chrono::milliseconds callTimeout() const;  // with `mutex` held
  LeaseSpec ourSpec(const std::optional<Lease>& current, bool acquiring) const;

  Clientset clientset;
  const ElectionConfig cfg;
  const LeadershipHooks hooks;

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
  std::string lastHolder;  // the last non-empty holder seen: only it can release the Lease
};

// This replica's identity: POD_NAME, or else the host name.
Result<std::string> replicaIdentity();

// The election's configuration: the Lease in the pod's namespace (as read from `namespaceFile`,
// named in the error when empty), this replica's identity.
Result<ElectionConfig> electionConfig(const std::string& podNamespace, const std::string& namespaceFile,
                                      ElectionTimings timings);

}  // namespace evenkeel
