#include "simcluster/state.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "simcluster/render.hpp"
#include "text/json_string.hpp"
#include "text/zoned_time.hpp"

namespace simcluster {

using evenkeel::jsonString;
Cluster::Cluster() : controller([this] { controllerLoop(); }) {}

Cluster::~Cluster() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  controller.join();
}

void Cluster::addNode(SimNode n) {
  std::lock_guard lock(mutex);
  std::string name = n.name;
  recordNode(nodes.contains(name) ? "MODIFIED" : "ADDED", n);
  nodes[name] = std::move(n);
  ++changes;
}

void Cluster::addPod(SimPod p) {
  std::lock_guard lock(mutex);
  if (p.uid.empty()) p.uid = fmt::format("pod-uid-{}", ++counter);
  if (p.created == std::chrono::system_clock::time_point{}) p.created = std::chrono::system_clock::now();
  recordPod("ADDED", p);
  podList.push_back(std::move(p));
  ++changes;
}

void Cluster::setOwnerPolicy(const std::string& ownerUID, OwnerPolicy p) {
  std::lock_guard lock(mutex);
  policies[ownerUID] = p;
}

void Cluster::setDefaultPolicy(OwnerPolicy p) {
  std::lock_guard lock(mutex);
  defaultPolicy = p;
}

std::optional<SimNode> Cluster::node(const std::string& name) const {
  std::lock_guard lock(mutex);
  auto it = nodes.find(name);
  if (it == nodes.end()) return std::nullopt;
  return it->second;
}

std::vector<SimPod> Cluster::pods() const {
  std::lock_guard lock(mutex);
  return podList;
}

void Cluster::setUnschedulable(const std::string& name, bool value) {
  std::lock_guard lock(mutex);
  auto it = nodes.find(name);
  if (it == nodes.end()) return;
  it->second.unschedulable = value;
  recordNode("MODIFIED", it->second);
  ++changes;
}

// What the API shows of a pod; a change of anything else (its CPU use) is no watch event.
static bool sameInAPI(const SimPod& a, const SimPod& b) {
  if (a.ns != b.ns || a.name != b.name || a.nodeName != b.nodeName || a.phase != b.phase || a.hostPath != b.hostPath ||
      a.deletionTimestamp != b.deletionTimestamp || a.unschedulableMessage != b.unschedulableMessage ||
      a.owners.size() != b.owners.size())
    return false;
  for (size_t i = 0; i < a.owners.size(); ++i) {
    if (a.owners[i].kind != b.owners[i].kind || a.owners[i].name != b.owners[i].name || a.owners[i].uid != b.owners[i].uid)
      return false;
  }
  return true;
}

// What the API shows of a node; its usage and whether it has metrics are no watch event.
static bool sameInAPI(const SimNode& a, const SimNode& b) {
  auto taint = [](const evenkeel::placement::Taint& t) { return std::tie(t.Key, t.Value, t.Effect); };
  return a.cpuCapacity == b.cpuCapacity && a.memoryCapacity == b.memoryCapacity && a.cpuAllocatable == b.cpuAllocatable &&
         a.memoryAllocatable == b.memoryAllocatable && a.unschedulable == b.unschedulable && a.images == b.images &&
         a.annotations == b.annotations && a.labels == b.labels &&
         std::ranges::equal(a.taints, b.taints, {}, taint, taint);
}

void Cluster::mutate(const std::function<void(std::map<std::string, SimNode>&, std::vector<SimPod>&)>& f) {
  std::lock_guard lock(mutex);
  std::vector<SimPod> before = podList;
  std::map<std::string, SimNode> nodesBefore = nodes;
  f(nodes, podList);
  for (auto& [name, n] : nodes) {
    auto was = nodesBefore.find(name);
    if (was == nodesBefore.end()) recordNode("ADDED", n);
    else if (!sameInAPI(was->second, n)) recordNode("MODIFIED", n);
    if (was != nodesBefore.end()) nodesBefore.erase(was);
  }
  for (auto& [name, n] : nodesBefore) recordNode("DELETED", n);
  std::unordered_map<std::string_view, const SimPod*> old;
  for (const auto& p : before) old.emplace(p.uid, &p);
  for (auto& p : podList) {
    auto it = old.find(p.uid);
    if (it == old.end()) {
      recordPod("ADDED", p);
      continue;
    }
    if (!sameInAPI(*it->second, p)) recordPod("MODIFIED", p);
    old.erase(it);
  }
  for (auto& [uid, p] : old) {
    SimPod gone = *p;
    recordPod("DELETED", gone);
  }
  ++changes;
}

std::vector<std::string> Cluster::deletedPods() const {
  std::lock_guard lock(mutex);
  return deleted;
}

Cluster::UpdateResult Cluster::updateNode(const std::string& name, const std::string& body, std::string& out) {
  boost::system::error_code ec;
  auto v = boost::json::parse(body, ec);
  if (ec || !v.is_object()) return UpdateResult::BadBody;
  std::lock_guard lock(mutex);
  auto it = nodes.find(name);
  if (it == nodes.end()) return UpdateResult::NotFound;
  const auto& obj = v.as_object();
  std::string rv;
  if (auto* md = obj.if_contains("metadata"); md && md->is_object()) {
    if (auto* r = md->as_object().if_contains("resourceVersion"); r && r->is_string()) rv = r->as_string().c_str();
  }
  // An empty resourceVersion is an unconditional update, as the API allows for nodes.
  if (!rv.empty() && rv != std::to_string(it->second.resourceVersion)) return UpdateResult::Conflict;
  bool unschedulable = false;
  std::vector<evenkeel::placement::Taint> taints;
  if (auto* spec = obj.if_contains("spec"); spec && spec->is_object()) {
    if (auto* u = spec->as_object().if_contains("unschedulable"); u && u->is_bool()) unschedulable = u->as_bool();
    if (auto* list = spec->as_object().if_contains("taints"); list && list->is_array()) {
      for (const auto& t : list->as_array()) {
        auto text = [&](const char* field) -> std::string {
          const auto* v = t.is_object() ? t.as_object().if_contains(field) : nullptr;
          return v && v->is_string() ? std::string(v->as_string()) : "";
        };
        // What the API would refuse (no key, an effect it does not know) is not kept.
        std::string effect = text("effect");
        if (text("key").empty() || (effect != "NoSchedule" && effect != "PreferNoSchedule" && effect != "NoExecute")) continue;
        taints.push_back({text("key"), text("value"), effect});
      }
    }
  }
  it->second.unschedulable = unschedulable;
  it->second.taints = std::move(taints);
  it->second.annotations.clear();
  if (auto* md = obj.if_contains("metadata"); md && md->is_object()) {
    if (auto* notes = md->as_object().if_contains("annotations"); notes && notes->is_object()) {
      for (const auto& [key, value] : notes->as_object()) {
        if (key != "node.alpha.kubernetes.io/ttl" && value.is_string()) it->second.annotations[key] = value.as_string().c_str();
      }
    }
  }
  recordNode("MODIFIED", it->second);
  ++changes;
  out = R"({"kind":"Node","apiVersion":"v1",)" + nodeJsonLocked(it->second).substr(1);
  return UpdateResult::Ok;
}

std::optional<std::string> Cluster::deletePod(const std::string& ns, const std::string& name,
                                             const std::string& requiredUID, std::string* otherUID,
                                             std::optional<int64_t> graceSeconds) {
  std::lock_guard lock(mutex);
  return deletePodLocked(ns, name, requiredUID, otherUID, graceSeconds);
}

std::optional<std::string> Cluster::deletePodLocked(const std::string& ns, const std::string& name,
                                                    const std::string& requiredUID, std::string* otherUID,
                                                    std::optional<int64_t> graceSeconds) {
  auto asDeleted = [](std::string json) { return R"({"kind":"Pod","apiVersion":"v1",)" + json.substr(1); };
  for (auto it = podList.begin(); it != podList.end(); ++it) {
    if (it->ns != ns || it->name != name) continue;
    if (!requiredUID.empty() && it->uid != requiredUID) {
      if (otherUID) *otherUID = it->uid;
      return std::nullopt;
    }
    int64_t grace = graceSeconds.value_or(it->terminationGracePeriodSeconds);
    auto end = std::chrono::system_clock::now() + std::chrono::seconds(std::max<int64_t>(grace, 0));
    bool wasTerminating = it->deletionTimestamp.has_value();
    if (!wasTerminating) deleted.push_back(ns + "/" + name);
    SimPod gone = *it;
    if (grace <= 0) {
      recordPod("DELETED", gone);
      podList.erase(it);
    } else if (!wasTerminating || end < *it->deletionTimestamp) {
      // deletionTimestamp is when the pod will be gone; a later delete may only bring it forward.
      it->deletionTimestamp = end;
      it->deletionGracePeriodSeconds = grace;
      recordPod("MODIFIED", *it);
      gone = *it;
      pending.push_back({std::chrono::steady_clock::now() + std::chrono::seconds(grace), gone, Pending::Step::Remove});
      wake.notify_all();
    }
    ++changes;
    if (wasTerminating) return asDeleted(podJson(gone));  // replaced already
    // The owner controller makes a replacement: same owner, a new name, placed later.
    if (!gone.owners.empty() && gone.owners.front().kind != "DaemonSet") {
      auto pol = policyFor(gone.owners.front().uid);
      if (pol.recreate) {
        SimPod next = gone;
        next.name = fmt::format("{}-{:05x}", gone.owners.front().name, (++counter * 2654435761u) & 0xFFFFF);
        next.uid = fmt::format("pod-uid-{}", counter);
        next.nodeName.clear();
        next.phase = "Pending";
        next.created = {};
        next.deletionTimestamp.reset();
        next.unschedulableMessage.clear();
        pending.push_back({std::chrono::steady_clock::now() + pol.recreateAfter, next, Pending::Step::Create});
        wake.notify_all();
      }
    }
    return asDeleted(podJson(gone));
  }
  return std::nullopt;
}

OwnerPolicy Cluster::policyFor(const std::string& ownerUID) const {
  auto it = policies.find(ownerUID);
  return it == policies.end() ? defaultPolicy : it->second;
}

}  // namespace simcluster
