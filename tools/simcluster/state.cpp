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

std::string usageBytes(int64_t bytes) {
  if (bytes % 1024 == 0) return fmt::format("{}Ki", bytes / 1024);
  return fmt::format("{}", bytes);
}

std::string timestamp(std::chrono::system_clock::time_point t) {
  return evenkeel::formatRFC3339({std::chrono::floor<std::chrono::seconds>(t), 0});
}

std::string labelsJson(const std::map<std::string, std::string>& labels) {
  std::string out = "{";
  for (const auto& [k, v] : labels) {
    if (out.size() > 1) out += ",";
    out += jsonString(k) + ":" + jsonString(v);
  }
  return out + "}";
}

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
  it->second.resourceVersion++;
  ++changes;
}

// What the API shows of a pod; a change of anything else (its CPU use) is no watch event.
static bool sameInAPI(const SimPod& a, const SimPod& b) {
  if (a.ns != b.ns || a.name != b.name || a.nodeName != b.nodeName || a.phase != b.phase || a.hostPath != b.hostPath ||
      a.deletionTimestamp != b.deletionTimestamp || a.owners.size() != b.owners.size())
    return false;
  for (size_t i = 0; i < a.owners.size(); ++i) {
    if (a.owners[i].kind != b.owners[i].kind || a.owners[i].name != b.owners[i].name || a.owners[i].uid != b.owners[i].uid)
      return false;
  }
  return true;
}

void Cluster::mutate(const std::function<void(std::map<std::string, SimNode>&, std::vector<SimPod>&)>& f) {
  std::lock_guard lock(mutex);
  std::vector<SimPod> before = podList;
  f(nodes, podList);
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

std::string Cluster::nodeJsonLocked(const SimNode& n) const {
  // A realistic node: labels, conditions, addresses, capacity, allocatable, nodeInfo, images.
  std::string spec = n.unschedulable ? R"({"podCIDR":"10.244.0.0/24","unschedulable":true})" : R"({"podCIDR":"10.244.0.0/24"})";
  std::string cap = fmt::format(R"({{"cpu":{},"ephemeral-storage":"101203248Ki","hugepages-2Mi":"0","memory":{},"pods":"110"}})",
                                jsonString(n.cpuCapacity), jsonString(n.memoryCapacity));
  std::string notes;
  for (const auto& [key, value] : n.annotations) notes += "," + jsonString(key) + ":" + jsonString(value);
  std::string allocatable = fmt::format(R"({{"cpu":{},"ephemeral-storage":"93350805603","hugepages-2Mi":"0","memory":{},"pods":"110"}})",
                                        jsonString(n.cpuAllocatable.value_or(n.cpuCapacity)),
                                        jsonString(n.memoryAllocatable.value_or(n.memoryCapacity)));
  std::string images;
  for (int i = 0; i < n.images; ++i) {
    if (i) images += ",";
    images += fmt::format(R"({{"names":["registry.example/app-{}@sha256:{:064x}","registry.example/app-{}:v1"],"sizeBytes":{}}})", i, i, i,
                          10'000'000 + i);
  }
  return fmt::format(
      R"({{"metadata":{{"name":{},"uid":{},"resourceVersion":"{}","creationTimestamp":"2026-01-01T00:00:00Z","labels":{{"kubernetes.io/hostname":{},"kubernetes.io/os":"linux"}},"annotations":{{"node.alpha.kubernetes.io/ttl":"0"{}}}}},"spec":{},"status":{{"capacity":{},"allocatable":{},"conditions":[{{"type":"Ready","status":"True","lastHeartbeatTime":"2026-01-01T00:00:00Z","lastTransitionTime":"2026-01-01T00:00:00Z","reason":"KubeletReady","message":"kubelet is posting ready status"}}],"addresses":[{{"type":"InternalIP","address":"10.0.0.1"}},{{"type":"Hostname","address":{}}}],"nodeInfo":{{"kubeletVersion":"v1.36.3","osImage":"Debian GNU/Linux 12 bookworm","architecture":"amd64","operatingSystem":"linux"}},"images":[{}]}}}})",
      jsonString(n.name), jsonString("node-uid-" + n.name), n.resourceVersion, jsonString(n.name), notes, spec, cap, allocatable,
      jsonString(n.name), images);
}

std::string Cluster::podJson(const SimPod& p) const {
  std::string owners;
  for (size_t i = 0; i < p.owners.size(); ++i) {
    if (i) owners += ",";
    owners += fmt::format(R"({{"apiVersion":"apps/v1","kind":{},"name":{},"uid":{},"controller":true,"blockOwnerDeletion":true}})",
                          jsonString(p.owners[i].kind), jsonString(p.owners[i].name), jsonString(p.owners[i].uid));
  }
  std::string volumes = R"({"name":"kube-api-access","projected":{"sources":[{"serviceAccountToken":{"expirationSeconds":3607,"path":"token"}}],"defaultMode":420}})";
  if (p.hostPath) volumes += R"(,{"name":"host","hostPath":{"path":"/var/log","type":""}})";
  std::string node = p.nodeName.empty() ? "" : ",\"nodeName\":" + jsonString(p.nodeName);
  std::string deletion = p.deletionTimestamp ? fmt::format(R"("deletionTimestamp":"{}","deletionGracePeriodSeconds":{},)",
                                                           timestamp(*p.deletionTimestamp), p.deletionGracePeriodSeconds)
                                             : "";
  return fmt::format(
      R"({{"metadata":{{"name":{},"namespace":{},"uid":{},"resourceVersion":"{}","creationTimestamp":"{}",{}"labels":{},"ownerReferences":[{}]}},"spec":{{"volumes":[{}],"containers":[{{"name":"app","image":"registry.example/app:v1","env":[{{"name":"MODE","value":"demo"}}],"resources":{{"requests":{{"cpu":{},"memory":{}}}}}}}],"restartPolicy":"Always","terminationGracePeriodSeconds":{},"dnsPolicy":"ClusterFirst","serviceAccountName":"default","schedulerName":"default-scheduler","tolerations":[{{"key":"node.kubernetes.io/not-ready","operator":"Exists","effect":"NoExecute","tolerationSeconds":300}}]{}}},"status":{{"phase":{},"conditions":[{{"type":"Initialized","status":"True","lastTransitionTime":"2026-01-01T00:00:00Z"}},{{"type":"Ready","status":"True","lastTransitionTime":"2026-01-01T00:00:00Z"}},{{"type":"ContainersReady","status":"True","lastTransitionTime":"2026-01-01T00:00:00Z"}},{{"type":"PodScheduled","status":"True","lastTransitionTime":"2026-01-01T00:00:00Z"}}],"hostIP":"10.0.0.1","podIP":"10.244.0.10","podIPs":[{{"ip":"10.244.0.10"}}],"startTime":"2026-01-01T00:00:00Z","containerStatuses":[{{"name":"app","state":{{"running":{{"startedAt":"2026-01-01T00:00:01Z"}}}},"ready":true,"restartCount":0,"image":"registry.example/app:v1","imageID":"registry.example/app@sha256:4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945","containerID":"containerd://0a6c3b5e1f2d4c8b9a7e6d5c4b3a29180f1e2d3c4b5a69788796a5b4c3d2e1f0","started":true}}],"qosClass":"Burstable"}}}})",
      jsonString(p.name), jsonString(p.ns), jsonString(p.uid), std::max<uint64_t>(p.resourceVersion, 1), timestamp(p.created), deletion, labelsJson(p.labels), owners,
      volumes, jsonString(p.cpuRequest), jsonString(p.memoryRequest), p.terminationGracePeriodSeconds, node, jsonString(p.phase));
}

std::shared_ptr<const std::string> Cluster::cached(Rendered& r, const std::function<std::string()>& render) const {
  if (!r.bytes || r.at != changes) {
    r.bytes = std::make_shared<const std::string>(render());
    r.at = changes;
  }
  return r.bytes;
}

std::shared_ptr<const std::string> Cluster::nodeListBytes() const {
  std::lock_guard lock(mutex);
  return cached(nodesRendered, [this] { return renderNodeList(); });
}

std::shared_ptr<const std::string> Cluster::podListBytes(const std::string& ns, const std::string& nodeName) const {
  std::lock_guard lock(mutex);
  if (!ns.empty() || !nodeName.empty()) return std::make_shared<const std::string>(renderPodList(ns, nodeName));
  return cached(podsRendered, [this] { return renderPodList("", ""); });
}

std::shared_ptr<const std::string> Cluster::nodeMetricsListBytes() const {
  std::lock_guard lock(mutex);
  return cached(metricsRendered, [this] { return renderNodeMetricsList(); });
}

std::string Cluster::nodeListJson() const { return *nodeListBytes(); }
std::string Cluster::podListJson(const std::string& ns, const std::string& nodeName) const { return *podListBytes(ns, nodeName); }
std::string Cluster::nodeMetricsListJson() const { return *nodeMetricsListBytes(); }

std::string Cluster::renderNodeList() const {
  std::string out = R"({"kind":"NodeList","apiVersion":"v1","metadata":{"resourceVersion":"100"},"items":[)";
  bool first = true;
  for (const auto& [name, n] : nodes) {
    if (!first) out += ",";
    first = false;
    out += nodeJsonLocked(n);
  }
  out += "]}";
  return out;
}

std::optional<std::string> Cluster::nodeJson(const std::string& name) const {
  std::lock_guard lock(mutex);
  auto it = nodes.find(name);
  if (it == nodes.end()) return std::nullopt;
  return R"({"kind":"Node","apiVersion":"v1",)" + nodeJsonLocked(it->second).substr(1);
}

std::string Cluster::renderPodList(const std::string& ns, const std::string& nodeName) const {
  std::string out = fmt::format(R"({{"kind":"PodList","apiVersion":"v1","metadata":{{"resourceVersion":"{}"}},"items":[)", podRV);
  bool first = true;
  auto add = [&](const SimPod& p) {
    if (!ns.empty() && p.ns != ns) return;
    if (!first) out += ",";
    first = false;
    out += podJson(p);
  };
  if (nodeName.empty()) {
    for (const auto& p : podList) add(p);
  } else {
    if (byNodeAt != changes) {
      byNode.clear();
      for (const auto& p : podList) byNode[p.nodeName].push_back(&p);
      byNodeAt = changes;
    }
    if (auto it = byNode.find(nodeName); it != byNode.end()) {
      for (const SimPod* p : it->second) add(*p);
    }
  }
  out += "]}";
  return out;
}

std::string Cluster::renderNodeMetricsList() const {
  // One walk over the pods for every node's sums: a cluster of thousands of nodes must not cost
  // nodes × pods.
  std::map<std::string_view, std::pair<int64_t, int64_t>> sums;
  for (const auto& p : podList) {
    if (p.phase != "Running") continue;
    auto& [cpu, mem] = sums[p.nodeName];
    cpu += p.cpuMilli;
    mem += p.memoryBytes;
  }
  std::string out = R"({"kind":"NodeMetricsList","apiVersion":"metrics.k8s.io/v1beta1","metadata":{},"items":[)";
  bool first = true;
  for (const auto& [name, n] : nodes) {
    if (!n.hasMetrics) continue;
    auto it = sums.find(name);
    int64_t cpu = n.baseCPUMilli + (it == sums.end() ? 0 : it->second.first);
    int64_t mem = n.baseMemoryBytes + (it == sums.end() ? 0 : it->second.second);
    if (!first) out += ",";
    first = false;
    std::string cpuText = n.cpuUsageText ? *n.cpuUsageText : fmt::format("{}n", cpu * 1'000'000);
    out += fmt::format(
        R"({{"metadata":{{"name":{},"creationTimestamp":"2026-01-01T00:00:00Z","labels":{{"kubernetes.io/hostname":{}}}}},"timestamp":"2026-01-01T00:00:00Z","window":"20.05s","usage":{{"cpu":{},"memory":{}}}}})",
        jsonString(name), jsonString(name), jsonString(cpuText), jsonString(usageBytes(mem)));
  }
  out += "]}";
  return out;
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
  if (auto* spec = obj.if_contains("spec"); spec && spec->is_object()) {
    if (auto* u = spec->as_object().if_contains("unschedulable"); u && u->is_bool()) unschedulable = u->as_bool();
  }
  it->second.unschedulable = unschedulable;
  it->second.annotations.clear();
  if (auto* md = obj.if_contains("metadata"); md && md->is_object()) {
    if (auto* notes = md->as_object().if_contains("annotations"); notes && notes->is_object()) {
      for (const auto& [key, value] : notes->as_object()) {
        if (key != "node.alpha.kubernetes.io/ttl" && value.is_string()) it->second.annotations[key] = value.as_string().c_str();
      }
    }
  }
  it->second.resourceVersion++;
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

void Cluster::controllerLoop() {
  std::unique_lock lock(mutex);
  while (!stopping) {
    auto now = std::chrono::steady_clock::now();
    auto nextDue = now + std::chrono::seconds(1);
    std::vector<Pending> later;
    // Pods per node, counted once per round and only when a pod is to be placed: counting per
    // candidate node would cost nodes x pods under the lock every API call waits on.
    std::unordered_map<std::string, size_t> podsOn;
    bool counted = false;
    for (auto& item : pending) {
      if (item.due > now) {
        nextDue = std::min(nextDue, item.due);
        later.push_back(std::move(item));
        continue;
      }
      if (item.step == Pending::Step::Start) {
        for (auto& p : podList) {
          if (p.uid != item.pod.uid) continue;
          p.phase = "Running";
          recordPod("MODIFIED", p);
        }
        ++changes;
        continue;
      }
      if (item.step == Pending::Step::Remove) {
        // Only the termination this item was made for: a later, shorter one may have ended it already.
        for (auto it = podList.begin(); it != podList.end(); ++it) {
          if (it->uid != item.pod.uid || it->deletionTimestamp != item.pod.deletionTimestamp) continue;
          recordPod("DELETED", *it);
          podList.erase(it);
          break;
        }
        ++changes;
        continue;
      }
      // The scheduler: the schedulable node with the fewest pods; none free means try again soon.
      if (!counted) {
        for (const auto& p : podList) ++podsOn[p.nodeName];
        counted = true;
      }
      std::string best;
      size_t bestCount = SIZE_MAX;
      for (const auto& [name, n] : nodes) {
        if (n.unschedulable) continue;
        auto on = podsOn.find(name);
        size_t count = on == podsOn.end() ? 0 : on->second;
        if (count < bestCount) {
          best = name;
          bestCount = count;
        }
      }
      if (best.empty()) {
        item.due = now + std::chrono::milliseconds(200);
        nextDue = std::min(nextDue, item.due);
        later.push_back(std::move(item));
        continue;
      }
      SimPod p = item.pod;
      p.nodeName = best;
      p.created = std::chrono::system_clock::now();
      auto pol = policyFor(p.owners.front().uid);
      if (pol.startAfter.count() <= 0) {
        p.phase = "Running";
      } else {
        later.push_back({now + pol.startAfter, p, Pending::Step::Start});
        nextDue = std::min(nextDue, now + pol.startAfter);
      }
      recordPod("ADDED", p);
      ++podsOn[p.nodeName];
      podList.push_back(std::move(p));
      ++changes;
    }
    pending = std::move(later);
    wake.wait_until(lock, nextDue);
  }
}

}  // namespace simcluster
