// The service's one shared view of the cluster's pods, for the page: which pods run on which
// node, kept by one list at start and then a watch, as Kubernetes controllers do. A dropped
// watch resumes from the last resourceVersion seen; a 410 (the version is gone) lists again.
// However many pages are open, the API server sees one list and one watch. The balancing passes
// do not use it: they keep their own listings; only the record of a move asks it, afterwards,
// which pods an owner has (PodsOwnedBy), and with MOVE_WAIT=bound a move waits on its binds.
// A failure (a list or watch refused, an ERROR event, a watch that ends within a second with no
// event, more pods than the cap) starts an episode: the view says "failing" with the cause, one
// log line tells it, the pods_view_failing metric is 1, and each retry waits longer (0.8 s
// doubling to 30 s, with jitter). The episode ends, with one more line, at the first event or a
// watch that ran its course.
// Threading: run() occupies one thread (made at start-up) until stop(); every reader may be
// called from any thread at once. Memory: at most maxPodItems pods (the list's cap), about
// 200 B a pod with names of typical length, 32 B of it the owner, uid and creation time a
// move's record looks for, 32 B the requests and kinds the plan reads (600,000 pods: about 100 MB; twice that while a fresh list is built
// beside the view).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cluster/api.hpp"
#include "cluster/list_decoders.hpp"
#include "cluster/pod_watch.hpp"
#include "text/rendered_body.hpp"

namespace evenkeel {

struct PodsViewOptions {
  int watchTimeoutSeconds = 30;  // below the transport's stall limit, so a quiet watch is not cut
  std::chrono::milliseconds backoffInitial{800}, backoffMax{30'000};
  std::chrono::milliseconds shortWatch{1000};  // a watch ended sooner with no event is a failure
  size_t maxPods = maxPodItems;
  // Keep the log of the last 65,536 binds (about 6 MB when full) for BindsSince: MOVE_WAIT=bound.
  bool keepBinds = false;
};

struct PodBrief {
  std::string Namespace;
  std::string Name;
  std::string Phase;
};

// A pod of an owner, as the view knows it: UIDs are kept as hashes (podUIDHash), to keep the
// view small.
struct OwnedPod {
  std::string Namespace;
  std::string Name;
  std::string Node;  // empty while unbound
  std::string Phase;
  uint64_t UIDHash = 0;
  std::optional<std::chrono::system_clock::time_point> Created;
};

uint64_t podUIDHash(std::string_view uid);

// What the view shows of its pods, node names in byte order: read under the view's lock, the
// views point into the view and live only during the call that hands them over.
struct PodCounts {
  std::string_view State, Error;  // as State()
  std::vector<std::pair<std::string_view, int64_t>> ByNode;
};
struct PodNames {
  std::string_view State, Error;
  std::vector<std::pair<std::string_view, std::vector<std::string_view>>> ByNode;  // names sorted
};

// Everything the view keeps of one pod, for the plan (src/plan): the names and the node view
// the view's own strings and live only during the call that hands them over.
struct PodFacts {
  std::string_view Namespace, Name, Node, Phase, OwnerKind;  // OwnerKind: of the first reference
  uint64_t OwnerHash = 0;  // podUIDHash of the first owner reference; 0: no owner
  bool DaemonSet = false;  // any owner reference of kind DaemonSet
  bool HostPath = false;
  bool Terminating = false;
  std::optional<std::chrono::system_clock::time_point> Created;
  int64_t RequestCPUMilli = 0;
  int64_t RequestMemoryBytes = 0;
};

struct PodsViewStats {
  uint64_t Lists = 0;       // listings made (1 + one per 410 or failed start)
  uint64_t Watches = 0;     // watch requests made
  uint64_t Expired = 0;     // watches answered 410: the view was listed again
  uint64_t Events = 0;      // ADDED / MODIFIED / DELETED applied
  uint64_t Failures = 0;    // failed lists and watches, each followed by a pause
  std::string ResourceVersion;
};

class PodsView {
 public:
  explicit PodsView(Clientset clientset, PodsViewOptions options = {});

  void run();
  void stop();

  // "starting" (no listing yet), "synced", or "failing" (in a failure episode; the view shows
  // what it last knew), with the error text.
  std::pair<std::string, std::string> State() const;
  PodsViewStats Stats() const;
  // The pod counts and names per node as `render` writes them (page/pods_json.hpp), rendered
  // under the lock once per change of the view and shared until the next: pass the same
  // function at every call.
  std::shared_ptr<const RenderedBody> Counts(std::string (*render)(const PodCounts&)) const;
  std::shared_ptr<const RenderedBody> Names(std::string (*render)(const PodNames&)) const;
  // The pods on one node, by namespace and name; nothing before the first listing.
  std::optional<std::vector<PodBrief>> PodsOn(const std::string& node) const;
  // The pods whose first owner reference has `ownerUID`, in no order; nothing before the first
  // listing. Walks every pod under the lock (about 20 ms at 150,000, as measured).
  std::optional<std::vector<OwnedPod>> PodsOwnedBy(const std::string& ownerUID) const;

  // The pods whose name holds `needle`, ASCII case ignored (the page's pod search): the first
  // `limit` by their "namespace/name" text and how many matched in all; nothing before the first
  // listing. Walks every pod under the lock, as PodsOwnedBy does (35-70 ms at 150,000 pods).
  struct Found {
    std::vector<OwnedPod> Pods;  // UIDHash and Created left empty
    size_t Matched = 0;
  };
  std::optional<Found> FindPods(std::string_view needle, size_t limit) const;
  // Calls `each` for every pod under the view's lock (keep it short: copy what you need); false
  // before the first listing.
  bool ForEachPod(const std::function<void(const PodFacts&)>& each) const;
  // How many pods it holds now.
  size_t Size() const;
  // --- Binds, for a move that waits for its replacement to be bound (MOVE_WAIT=bound) ---
  // Where the log of binds stands now: later binds come after it.
  uint64_t BindCursor() const;
  struct Bind {
    std::string Namespace, Name, Node;
    uint64_t UIDHash = 0;
  };
  // The pods of `ownerUID` bound since `cursor` (moved on past them), waiting until `until` for
  // one; nothing when the log no longer reaches back to `cursor` (a fresh listing, or more than
  // its 65,536 binds since, or no log kept): the caller then looks with PodsOwnedBy. Pods bound anew count: one
  // added already bound, or moved to another node.
  std::optional<std::vector<Bind>> BindsSince(const std::string& ownerUID, uint64_t& cursor,
                                              std::chrono::steady_clock::time_point until) const;

  // For tests and the watch loop: apply one event as the watch would. False when an added pod
  // would take the view past its cap (it is left out).
  bool Apply(const PodWatchEvent& e);

 private:
  // A pod's node and phase point into `counts` (a node's key lives while pods count on it) and
  // `phases`, so a pod costs its key and two pointers.
  struct Entry {
    const std::string* Node = nullptr;  // nullptr: not scheduled
    const std::string* Phase = nullptr;
    uint64_t UIDHash = 0;
    uint64_t OwnerHash = 0;  // of the first owner reference; 0 for none
    std::optional<std::chrono::system_clock::time_point> Created;
    // For the plan: what the pass's rules and the scheduler's model read of a pod.
    const std::string* OwnerKind = nullptr;  // in `phases`' set of few strings
    int64_t RequestCPUMilli = 0;
    int64_t RequestMemoryBytes = 0;
    bool DaemonSet = false, HostPath = false, Terminating = false;
  };
  using PodMap = std::unordered_map<std::string, Entry>;  // "namespace/name"
  using CountMap = std::unordered_map<std::string, int64_t>;
  using PhaseSet = std::unordered_set<std::string>;  // a few: Pending, Running, Succeeded, Failed, Unknown

  std::optional<Error> listAll();
  std::optional<Error> watchOnce(bool& needList);
  void failed(const Error& cause);  // a failure: starts an episode or goes on with it
  void healthy();                   // ends an episode
  static const std::string* phaseOf(PhaseSet& phases, const std::string& phase);
  static const std::string* countOn(CountMap& counts, const std::string& node);  // +1 pod on node
  static void uncount(CountMap& counts, const std::string* node);                // -1 pod on node
  static void identify(Entry& entry, const Pod& p, PhaseSet& kinds);  // uid, owner, creation time, requests
  void setState(std::string s, std::string e);  // with the lock held

  Clientset clientset;
  const PodsViewOptions options;
  std::atomic<bool> stopping{false};
  mutable std::mutex mu;
  PodMap pods;
  CountMap counts;
  PhaseSet phases;
  bool listed = false;
  bool episode = false;  // failing since the last success
  std::string state = "starting", error;
  PodsViewStats stats;
  uint64_t version = 0;  // bumped by every change of `pods`
  mutable uint64_t countsAt = UINT64_MAX, podsAt = UINT64_MAX;
  mutable std::shared_ptr<const RenderedBody> countsRendered, podsRendered;
  // The last binds, the oldest at `bindsFrom`; a listing empties it (binds between the watches
  // are not known one by one).
  struct BindRecord {
    uint64_t OwnerHash = 0;
    Bind Pod;
  };
  std::deque<BindRecord> binds;
  uint64_t bindsFrom = 0;
  mutable std::condition_variable bindsGrew;
};

}  // namespace evenkeel
