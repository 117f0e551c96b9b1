// The service's one shared view of the cluster's pods, for the page: which pods run on which
// node, kept by one list at start and then a watch, as Kubernetes controllers do. A dropped
// watch resumes from the last resourceVersion seen; a 410 (the version is gone) lists again.
// However many pages are open, the API server sees one list and one watch. The balancing passes
// do not use it: they keep their own listings; only the record of a move asks it, afterwards,
// which pods an owner has (PodsOwnedBy).
// Threading: run() occupies one thread (made at start-up) until stop(); every reader may be
// called from any thread at once. Memory: about 220 B a pod (150,000 pods with names of about 20
// characters: 32 MB as measured, 4.6 MB of it the owner, uid and creation time).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cluster/api.hpp"
#include "cluster/pod_watch.hpp"
#include "text/rendered_body.hpp"

namespace evenkeel {

struct PodsViewOptions {
  int watchTimeoutSeconds = 30;  // below the transport's stall limit, so a quiet watch is not cut
  std::chrono::milliseconds retryPause{1000};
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

struct PodsViewStats {
  uint64_t Lists = 0;       // listings made (1 + one per 410 or failed start)
  uint64_t Watches = 0;     // watch requests made
  uint64_t Expired = 0;     // watches answered 410: the view was listed again
  uint64_t Events = 0;      // ADDED / MODIFIED / DELETED applied
  std::string ResourceVersion;
};

class PodsView {
 public:
  explicit PodsView(Clientset clientset, PodsViewOptions options = {});

  void run();
  void stop();

  // "starting" (no listing yet), "synced", or "failing" (the last call failed; the view shows
  // what it last knew), with the error text.
  std::pair<std::string, std::string> State() const;
  PodsViewStats Stats() const;
  // {"state":...,"counts":{node:count,...}} and {"state":...,"nodes":{node:[pod names],...}},
  // node names in byte order, rendered once per change.
  std::shared_ptr<const RenderedBody> CountsJson() const;
  std::shared_ptr<const RenderedBody> PodsJson() const;
  // The pods on one node, by namespace and name; nothing before the first listing.
  std::optional<std::vector<PodBrief>> PodsOn(const std::string& node) const;
  // The pods whose first owner reference has `ownerUID`, in no order; nothing before the first
  // listing. Walks every pod under the lock (about 20 ms at 150,000, as measured).
  std::optional<std::vector<OwnedPod>> PodsOwnedBy(const std::string& ownerUID) const;

  // For tests and the watch loop: apply one event as the watch would.
  void Apply(const PodWatchEvent& e);

 private:
  bool listAll();
  struct Entry {
    std::string Node;
    std::string Phase;
    uint64_t UIDHash = 0;
    uint64_t OwnerHash = 0;  // of the first owner reference; 0 for none
    std::optional<std::chrono::system_clock::time_point> Created;
  };
  static Entry entryOf(Pod&& p);
  std::string header() const;  // with the lock held
  void setState(std::string s, std::string e);  // with the lock held

  Clientset clientset;
  const PodsViewOptions options;
  std::atomic<bool> stopping{false};
  mutable std::mutex mu;
  std::unordered_map<std::string, Entry> pods;  // "namespace/name"
  std::unordered_map<std::string, int64_t> counts;
  bool listed = false;
  std::string state = "starting", error;
  PodsViewStats stats;
  uint64_t version = 0;  // bumped by every change of `pods`
  mutable uint64_t countsAt = UINT64_MAX, podsAt = UINT64_MAX;
  mutable std::shared_ptr<const RenderedBody> countsRendered, podsRendered;
};

}  // namespace evenkeel
