// The owner controller's and the scheduler's loop: replacements appear, are bound to a node and
// start, in the steps and delays the cluster's policies and scheduler settings give.
#include <unordered_map>

#include "cluster/quantity.hpp"
#include "simcluster/state.hpp"

namespace simcluster {

namespace {

using evenkeel::placement::NodeState;
using evenkeel::placement::PodToPlace;
using evenkeel::placement::Resources;

// Requests as written, parsed once per placement for each different text: a large cluster's
// pods share a handful of them, and a placement walks every pod under the cluster's lock.
struct RequestParser {
  std::unordered_map<std::string_view, int64_t> milli, bytes;
  Resources operator()(const SimPod& p) {
    auto parse = [](auto& memo, const std::string& text, auto read) {
      if (text.empty()) return int64_t{0};
      auto [it, added] = memo.try_emplace(text, 0);
      if (added) {
        auto v = read(text);
        it->second = v ? *v : 0;
      }
      return it->second;
    };
    return {parse(milli, p.cpuRequest, evenkeel::quantityMilli), parse(bytes, p.memoryRequest, evenkeel::quantityValue)};
  }
};

Resources allocatableOf(const SimNode& n) {
  auto milli = evenkeel::quantityMilli(n.cpuAllocatable.value_or(n.cpuCapacity));
  auto bytes = evenkeel::quantityValue(n.memoryAllocatable.value_or(n.memoryCapacity));
  return {milli ? *milli : 0, bytes ? *bytes : 0};
}

bool ended(const SimPod& p) { return p.phase == "Succeeded" || p.phase == "Failed"; }

const std::string& ownerUID(const SimPod& p) {
  static const std::string none;
  return p.owners.empty() ? none : p.owners.front().uid;
}

}  // namespace

void Cluster::setScheduler(SchedulerSettings s) {
  std::lock_guard lock(mutex);
  scheduler = s;
  tieBreak.seed(s.seed);
}

std::string Cluster::placeLocked(const SimPod& pod, std::string& why) {
  if (scheduler.placement == Placement::FewestPods) {
    // The schedulable node with the fewest pods, whatever they ask for.
    std::unordered_map<std::string_view, size_t> podsOn;
    for (const auto& p : podList) ++podsOn[p.nodeName];
    std::string best;
    size_t bestCount = SIZE_MAX;
    for (const auto& [name, n] : nodes) {
      if (n.unschedulable) continue;
      auto on = podsOn.find(name);
      size_t count = on == podsOn.end() ? 0 : on->second;
      if (count < bestCount) best = name, bestCount = count;
    }
    if (best.empty()) why = "0/" + std::to_string(nodes.size()) + " nodes are available: node(s) were unschedulable.";
    return best;
  }
  // The scheduler's cache: every node with the pods bound to it that have not ended.
  std::vector<NodeState> states;
  std::unordered_map<std::string_view, size_t> at;
  states.reserve(nodes.size());
  for (const auto& [name, n] : nodes) {
    at.emplace(name, states.size());
    states.push_back({.Name = name, .Allocatable = allocatableOf(n), .Unschedulable = n.unschedulable, .Taints = n.taints});
  }
  const std::string& owner = ownerUID(pod);
  RequestParser requestsOf;
  for (const auto& p : podList) {
    if (p.nodeName.empty() || ended(p) || p.uid == pod.uid) continue;
    auto it = at.find(p.nodeName);
    if (it == at.end()) continue;
    NodeState& s = states[it->second];
    Resources r = requestsOf(p), counted = evenkeel::placement::nonZero(r);
    s.Requested = evenkeel::placement::plus(s.Requested, r);
    s.NonZeroRequested = evenkeel::placement::plus(s.NonZeroRequested, counted);
    ++s.Pods;
    if (!owner.empty() && p.ns == pod.ns && ownerUID(p) == owner && !p.deletionTimestamp) ++s.OwnerPods;
  }
  PodToPlace what{.Requests = RequestParser{}(pod), .Tolerations = pod.tolerations,
                  .Owned = !pod.owners.empty() && pod.owners.front().kind != "DaemonSet"};
  auto placed = evenkeel::placement::placePod(states, what, tieBreak);
  if (!placed.Node) {
    why = evenkeel::placement::unschedulableMessage(states, what);
    return "";
  }
  return states[*placed.Node].Name;
}

bool Cluster::bindLocked(const std::string& uid, std::chrono::steady_clock::time_point now,
                         std::chrono::steady_clock::time_point& nextDue) {
  auto it = std::find_if(podList.begin(), podList.end(), [&](const SimPod& p) { return p.uid == uid; });
  if (it == podList.end()) return true;  // deleted before it was placed: nothing left to do
  std::string why;
  std::string node = placeLocked(*it, why);
  if (node.empty()) {
    if (it->unschedulableMessage != why) {
      it->unschedulableMessage = why;
      recordPod("MODIFIED", *it);
      ++changes;
    }
    return false;
  }
  it->nodeName = node;
  it->unschedulableMessage.clear();
  auto pol = policyFor(ownerUID(*it));
  if (pol.startAfter.count() <= 0) {
    it->phase = "Running";
  } else {
    pending.push_back({now + pol.startAfter, *it, Pending::Step::Start});
    nextDue = std::min(nextDue, now + pol.startAfter);
  }
  recordPod("MODIFIED", *it);
  ++changes;
  return true;
}

void Cluster::controllerLoop() {
  std::unique_lock lock(mutex);
  while (!stopping) {
    auto now = std::chrono::steady_clock::now();
    auto nextDue = now + std::chrono::seconds(1);
    std::vector<Pending> due;
    // Items due now are taken out first: binding queues new ones.
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->due <= now) {
        due.push_back(std::move(*it));
        it = pending.erase(it);
      } else {
        nextDue = std::min(nextDue, it->due);
        ++it;
      }
    }
    auto retry = [&](Pending item, std::chrono::milliseconds after) {
      item.due = now + after;
      nextDue = std::min(nextDue, item.due);
      pending.push_back(std::move(item));
    };
    for (auto& item : due) {
      switch (item.step) {
        case Pending::Step::Start:
          for (auto& p : podList) {
            if (p.uid != item.pod.uid) continue;
            p.phase = "Running";
            recordPod("MODIFIED", p);
          }
          ++changes;
          break;
        case Pending::Step::Remove:
          // Only the termination this item was made for: a later, shorter one may have ended it already.
          for (auto it = podList.begin(); it != podList.end(); ++it) {
            if (it->uid != item.pod.uid || it->deletionTimestamp != item.pod.deletionTimestamp) continue;
            recordPod("DELETED", *it);
            podList.erase(it);
            break;
          }
          ++changes;
          break;
        case Pending::Step::Create: {
          // The owner's new pod, not yet bound; with no delay it is bound before anyone sees it.
          SimPod p = std::move(item.pod);
          p.created = std::chrono::system_clock::now();
          std::string uid = p.uid;
          if (scheduler.bindAfter.count() <= 0) {
            std::string why;
            p.nodeName = placeLocked(p, why);
            p.unschedulableMessage = why;
            if (!p.nodeName.empty()) {
              auto pol = policyFor(ownerUID(p));
              if (pol.startAfter.count() <= 0) p.phase = "Running";
              else retry({now, p, Pending::Step::Start}, pol.startAfter);
            }
          }
          recordPod("ADDED", p);
          bool bound = !p.nodeName.empty();
          podList.push_back(std::move(p));
          ++changes;
          if (!bound) retry({now, SimPod{.uid = uid}, Pending::Step::Bind}, scheduler.bindAfter.count() > 0 ? scheduler.bindAfter : scheduler.retryAfter);
          break;
        }
        case Pending::Step::Bind:
          if (!bindLocked(item.pod.uid, now, nextDue)) retry(std::move(item), scheduler.retryAfter);
          break;
      }
    }
    wake.wait_until(lock, nextDue);
  }
}

}  // namespace simcluster
