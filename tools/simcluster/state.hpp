// The simulated cluster's objects and the cluster's own behaviour: nodes with capacity, taints and
// a schedulable flag, pods with owners, requests, tolerations and a usage of their own (node
// usage is derived from the pods on each node), an owner controller that recreates deleted pods,
// a scheduler that binds them (the default scheduler's placement from src/placement, or the
// fewest pods), graceful termination, and evictions that honour PodDisruptionBudgets.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "placement/placement.hpp"
#include "simcluster/leases.hpp"
#include "simcluster/event_store.hpp"

namespace simcluster {

struct SimNode {
  std::string name;
  std::string cpuCapacity = "4";          // as the API writes it
  std::string memoryCapacity = "16Gi";
  std::optional<std::string> cpuAllocatable;     // the capacity when unset
  std::optional<std::string> memoryAllocatable;
  bool unschedulable = false;
  uint64_t resourceVersion = 1;
  bool hasMetrics = true;
  int64_t baseCPUMilli = 100;             // usage not accounted to pods
  int64_t baseMemoryBytes = 512LL << 20;
  std::optional<std::string> cpuUsageText;  // when set, reported as is instead of the sum
  int images = 3;                           // container images listed in its status
  std::map<std::string, std::string> annotations;  // besides node.alpha.kubernetes.io/ttl; kept as updates write them
  std::vector<evenkeel::placement::Taint> taints;  // spec.taints, kept as updates write them
  std::map<std::string, std::string> labels;  // besides kubernetes.io/hostname and kubernetes.io/os
};

struct SimOwner {
  std::string kind = "ReplicaSet";
  std::string name;
  std::string uid;
};

// The labels a pod has unless a test gives others. A function, because g++ 12 stops with an
// internal error on a braced map initializer here where a SimPod is built by designated initializers.
inline std::map<std::string, std::string> demoLabels() { return {{"app", "demo"}}; }

struct SimPod {
  std::string ns = "default";
  std::string name;
  std::string uid;
  std::string nodeName;
  std::string phase = "Running";
  std::vector<SimOwner> owners;
  bool hostPath = false;
  int64_t cpuMilli = 100;                 // what it uses (node and pod metrics)
  int64_t memoryBytes = 128LL << 20;
  uint64_t resourceVersion = 0;  // set by the cluster at each change the API shows
  std::string cpuRequest = "100m";        // what it asks for, as the API writes it; empty: nothing
  std::string memoryRequest = "128Mi";
  std::vector<evenkeel::placement::Toleration> tolerations;  // besides the not-ready one every pod has
  std::string unschedulableMessage;  // why the scheduler found no node for it, while unbound
  std::map<std::string, std::string> labels = demoLabels();
  // What the scope rules read: annotations, spec.priority and two kinds of volume (a replacement
  // keeps them, as a pod made from its owner's template would).
  std::map<std::string, std::string> annotations;
  std::optional<int64_t> priority;
  bool emptyDir = false;
  std::string claimName;  // a persistentVolumeClaim volume when set
  std::chrono::system_clock::time_point created{};  // the time it was added when left unset
  int64_t terminationGracePeriodSeconds = 30;
  // Set by a delete with a grace period: the pod is Terminating until then, then goes.
  std::optional<std::chrono::system_clock::time_point> deletionTimestamp;
  int64_t deletionGracePeriodSeconds = 0;
};

// A PodDisruptionBudget: of the pods in `ns` carrying all of `matchLabels`, at least
// `minAvailable` or at most `maxUnavailable` away (a count or a percentage such as "50%").
struct SimBudget {
  std::string ns = "default";
  std::string name;
  std::map<std::string, std::string> matchLabels;
  std::optional<std::string> minAvailable;
  std::optional<std::string> maxUnavailable;
};

// A budget's status as the disruption controller computes it.
struct BudgetStatus {
  int64_t expectedPods = 0;
  int64_t currentHealthy = 0;
  int64_t desiredHealthy = 0;
  int64_t disruptionsAllowed = 0;
};

// How the owner controller treats a deleted pod of an owner (by owner uid).
struct OwnerPolicy {
  std::chrono::milliseconds recreateAfter{500};
  bool recreate = true;
  std::chrono::milliseconds startAfter{0};  // Pending for this long, then Running
};

// How deleted pods' replacements are placed. A replacement is created (unbound, Pending) by the
// owner controller after its policy's recreateAfter, bound by the scheduler `bindAfter` later
// (at once when zero) and Running its policy's startAfter after that. One that fits nowhere
// stays Pending and is tried again every `retryAfter`.
enum class Placement { DefaultScheduler, FewestPods };
struct SchedulerSettings {
  Placement placement = Placement::DefaultScheduler;
  std::chrono::milliseconds bindAfter{0};
  std::chrono::milliseconds retryAfter{1000};
  uint64_t seed = 1;  // breaks ties between nodes of the same score
};

class Cluster {
 public:
  Cluster();
  ~Cluster();
  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;

  // Building and inspecting (tests and the demo).
  void addNode(SimNode n);
  void addPod(SimPod p);
  void setOwnerPolicy(const std::string& ownerUID, OwnerPolicy p);
  void setDefaultPolicy(OwnerPolicy p);
  void setScheduler(SchedulerSettings s);
  void addBudget(SimBudget b);
  std::optional<BudgetStatus> budgetStatus(const std::string& ns, const std::string& name) const;
  std::optional<SimNode> node(const std::string& name) const;
  std::vector<SimPod> pods() const;
  void setUnschedulable(const std::string& node, bool value);  // as another writer would
  void mutate(const std::function<void(std::map<std::string, SimNode>&, std::vector<SimPod>&)>& f);
  std::vector<std::string> deletedPods() const;  // "ns/name" in order of deletion
  LeaseStore& leases() { return leaseStore; }

  // The API's view, as JSON bodies. The unfiltered lists are rendered once and kept until the
  // cluster changes, so that a large cluster is served at the speed of its bytes.
  std::shared_ptr<const std::string> nodeListBytes() const;
  std::shared_ptr<const std::string> podListBytes(const std::string& ns, const std::string& nodeName) const;
  std::shared_ptr<const std::string> nodeMetricsListBytes() const;
  std::string nodeListJson() const;
  std::optional<std::string> nodeJson(const std::string& name) const;
  std::string podListJson(const std::string& ns, const std::string& nodeName) const;
  std::string nodeMetricsListJson() const;
  // PodMetricsList of the running pods of `ns` (every namespace when empty).
  std::string podMetricsListJson(const std::string& ns) const;

  enum class UpdateResult { Ok, NotFound, Conflict, BadBody };
  UpdateResult updateNode(const std::string& name, const std::string& body, std::string& out);
  // The deleted pod as JSON, or nothing when there is no such pod. With `requiredUID` set, a pod
  // of another uid is not deleted: `otherUID` receives its uid and the answer is nothing. A grace
  // period above zero (none given: the pod's own) leaves it Terminating that long; its owner
  // replaces it at once.
  std::optional<std::string> deletePod(const std::string& ns, const std::string& name,
                                       const std::string& requiredUID = "", std::string* otherUID = nullptr,
                                       std::optional<int64_t> graceSeconds = 0);
  // The eviction subresource: the pod is deleted as deletePod does unless the one budget
  // selecting it allows no disruption. More than one budget refuses as the API server does.
  struct Eviction {
    enum class Outcome { Evicted, NoSuchPod, OtherUID, BudgetRefused, SeveralBudgets } outcome;
    std::string budget;   // the refusing budget's name, or the uid found for OtherUID
    BudgetStatus status;  // the refusing budget's status
  };
  Eviction evictPod(const std::string& ns, const std::string& name, const std::string& requiredUID,
                    std::optional<int64_t> graceSeconds);

  // Watches of pods. Every change the API shows (ADDED, MODIFIED, DELETED) is logged with the
  // resourceVersion it gets; the log keeps the last `podLogLimit` changes, as etcd keeps a window.
  enum class WatchFrom { Ok, Expired };
  // The watch lines (each ending in a newline) of the changes after `rv`, and the version
  // they reach; Expired when changes after `rv` are no longer kept.
  WatchFrom podWatchFrames(uint64_t rv, std::vector<std::string>& frames, uint64_t& reached) const;
  uint64_t podResourceVersion() const;
  // Returns once there is a change after `rv`, or after `timeout`.
  void waitForPodChange(uint64_t rv, std::chrono::milliseconds timeout) const;
  // Forgets every change so far: a watch from an older version is answered 410, as after a compaction.
  void compactPodLog();
  void setPodLogLimit(size_t n);

  // Watches of nodes, as of pods: every change of a node the API shows (ADDED by addNode,
  // MODIFIED by an update or a mutate, DELETED by a mutate) is logged with the version it gets,
  // which is also the node's own resourceVersion and the node list's.
  WatchFrom nodeWatchFrames(uint64_t rv, std::vector<std::string>& frames, uint64_t& reached) const;
  uint64_t nodeResourceVersion() const;
  void waitForNodeChange(uint64_t rv, std::chrono::milliseconds timeout) const;
  void compactNodeLog();

  EventStore& events() { return eventStore; }  // locked by itself

 private:
  void controllerLoop();
  // With the lock held: the node for `p` by the scheduler in force, or "" with `why` set.
  std::string placeLocked(const SimPod& p, std::string& why);
  // With the lock held: binds the pod of `uid` if a node fits (true), queuing its start.
  bool bindLocked(const std::string& uid, std::chrono::steady_clock::time_point now,
                  std::chrono::steady_clock::time_point& nextDue);
  OwnerPolicy policyFor(const std::string& ownerUID) const;  // with the lock held
  std::string podJson(const SimPod& p) const;
  void recordPod(const char* type, SimPod& p);  // with the lock held: logs the change, sets its version
  struct PodChange {
    uint64_t rv;
    const char* type;
    SimPod pod;
  };
  std::deque<PodChange> podLog;
  uint64_t podRV = 100;         // the version of the newest change
  uint64_t podLogFloor = 100;   // changes up to this version are forgotten
  size_t podLogLimit = 10000;
  mutable std::condition_variable podChanged;
  void recordNode(const char* type, SimNode& n);  // with the lock held, as recordPod
  struct NodeChange {
    uint64_t rv;
    const char* type;
    SimNode node;
  };
  std::deque<NodeChange> nodeLog;
  uint64_t nodeRV = 100, nodeLogFloor = 100;
  mutable std::condition_variable nodeChanged;
  std::string nodeJsonLocked(const SimNode& n) const;
  std::optional<std::string> deletePodLocked(const std::string& ns, const std::string& name,
                                             const std::string& requiredUID, std::string* otherUID,
                                             std::optional<int64_t> graceSeconds);
  BudgetStatus budgetStatusLocked(const SimBudget& b) const;

  struct Rendered {
    uint64_t at = 0;  // the value of `changes` it was rendered at
    std::shared_ptr<const std::string> bytes;
  };
  std::string renderNodeList() const;  // these three with the lock held
  std::string renderPodList(const std::string& ns, const std::string& nodeName) const;
  std::string renderNodeMetricsList() const;
  std::shared_ptr<const std::string> cached(Rendered& r, const std::function<std::string()>& render) const;

  EventStore eventStore;
  mutable std::mutex mutex;
  uint64_t changes = 0;  // bumped by everything that changes what the API shows
  mutable Rendered nodesRendered, podsRendered, metricsRendered;
  // The pods of each node in list order, as of `byNodeAt`; rebuilt by the first per-node listing
  // after a change. The API server's watch cache indexes pods by node name the same way, so a
  // per-node listing costs that node's pods, not the cluster's.
  mutable std::unordered_map<std::string_view, std::vector<const SimPod*>> byNode;
  mutable std::optional<uint64_t> byNodeAt;
  std::condition_variable wake;
  std::map<std::string, SimNode> nodes;  // by name
  std::vector<SimPod> podList;
  std::map<std::string, OwnerPolicy> policies;
  OwnerPolicy defaultPolicy;
  SchedulerSettings scheduler;
  std::mt19937_64 tieBreak{1};
  std::vector<std::string> deleted;
  std::vector<SimBudget> budgets;
  struct Pending {
    std::chrono::steady_clock::time_point due;
    SimPod pod;
    // Create: the owner's new pod appears; Bind: the scheduler places it; Start: make Running;
    // Remove: end its termination.
    enum class Step { Create, Bind, Start, Remove } step;
  };
  std::vector<Pending> pending;
  uint64_t counter = 0;
  bool stopping = false;
  std::thread controller;
  LeaseStore leaseStore;
};

}  // namespace simcluster
