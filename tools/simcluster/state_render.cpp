/*
 * Renders the simulated cluster's nodes, pods and node usage as Kubernetes-style JSON, pasting
 * text fragments together instead of building a document tree. The list calls take the cluster's
 * mutex and hand out shared pointers to immutable bytes, so a caller can send them after the lock
 * is released. Full lists are reused until the change counter moves; filtered pod lists are
 * rendered on each call, those for one node through an index tied to the same counter. Whatever
 * alters nodes or pods must therefore bump that counter before releasing the mutex, or stale bytes
 * are served and the index points at pods that have moved.
 */
#include "simcluster/state.hpp"

#include <fmt/format.h>

#include "simcluster/render.hpp"
#include "text/json_string.hpp"
#include "text/zoned_time.hpp"

// What the API shows of the cluster's objects: each node and pod as JSON, and the lists.
namespace simcluster {

using evenkeel::jsonString;

// Writes a Kubernetes memory quantity without losing precision: Ki only when the division is
// exact, otherwise plain bytes. 134217728 gives "131072Ki", 1000 gives "1000" and 0 gives "0Ki".
std::string usageBytes(int64_t bytes) {
  if (bytes % 1024 == 0) return fmt::format("{}Ki", bytes / 1024);
  return fmt::format("{}", bytes);
}

std::string timestamp(std::chrono::system_clock::time_point t) {
  // Whole seconds, rounded down, so a time is never shown later than it was.
  return evenkeel::formatRFC3339({std::chrono::floor<std::chrono::seconds>(t), 0});
}

std::string labelsJson(const std::map<std::string, std::string>& labels) {
  std::string out = "{";
  for (const auto& [k, v] : labels) {
    // More than the opening brace means an entry is already there. An empty map gives "{}", and
    // the map's key order keeps the output stable between renderings.
    if (out.size() > 1) out += ",";
    out += jsonString(k) + ":" + jsonString(v);
  }
  return out + "}";
}

// The caller holds the mutex. The result must begin with the object's opening brace, because
// nodeJson cuts that one character off to put kind and apiVersion in front.
std::string Cluster::nodeJsonLocked(const SimNode& n) const {
  // A realistic node: labels, conditions, addresses, capacity, allocatable, nodeInfo, images.
  std::string spec = R"({"podCIDR":"10.244.0.0/24")";
  // Left out when false, so a schedulable node has no such field at all.
  if (n.unschedulable) spec += R"(,"unschedulable":true)";
  if (!n.taints.empty()) {
    spec += R"(,"taints":[)";
    for (size_t i = 0; i < n.taints.size(); ++i) {
      const auto& t = n.taints[i];
      // A taint without a value omits the field instead of writing an empty string. The comma goes
      // in front of every taint but the first.
      spec += fmt::format(R"({}{{"key":{}{},"effect":{}}})", i ? "," : "", jsonString(t.Key),
                          t.Value.empty() ? "" : ",\"value\":" + jsonString(t.Value), jsonString(t.Effect));
    }
    spec += "]";
  }
  spec += "}";
  std::string cap = fmt::format(R"({{"cpu":{},"ephemeral-storage":"101203248Ki","hugepages-2Mi":"0","memory":{},"pods":"110"}})",
                                jsonString(n.cpuCapacity), jsonString(n.memoryCapacity));
  std::string moreLabels;
  // Each extra label brings its own leading comma, since the two fixed labels always precede it. A
  // key repeating one of those two would appear twice in the object. The annotations below follow
  // the same scheme after their one fixed entry.
  for (const auto& [key, value] : n.labels) moreLabels += "," + jsonString(key) + ":" + jsonString(value);
  std::string notes;
  for (const auto& [key, value] : n.annotations) notes += "," + jsonString(key) + ":" + jsonString(value);
  // Allocatable cpu and memory each fall back to the capacity on their own, so a node can set just
  // one of them.
  std::string allocatable = fmt::format(R"({{"cpu":{},"ephemeral-storage":"93350805603","hugepages-2Mi":"0","memory":{},"pods":"110"}})",
                                        jsonString(n.cpuAllocatable.value_or(n.cpuCapacity)),
                                        jsonString(n.memoryAllocatable.value_or(n.memoryCapacity)));
  std::string images;
  for (int i = 0; i < n.images; ++i) {
    if (i) images += ",";
    // The index makes each image distinct yet repeatable: for i = 2 the name is app-2, the digest
    // is 2 padded with zeros to 64 hex digits and the size is 10000002.
    images += fmt::format(R"({{"names":["registry.example/app-{}@sha256:{:064x}","registry.example/app-{}:v1"],"sizeBytes":{}}})", i, i, i,
                          10'000'000 + i);
  }
  return fmt::format(
      R"({{"metadata":{{"name":{},"uid":{},"resourceVersion":"{}","creationTimestamp":"2026-01-01T00:00:00Z","labels":{{"kubernetes.io/hostname":{},"kubernetes.io/os":"linux"{}}},"annotations":{{"node.alpha.kubernetes.io/ttl":"0"{}}}}},"spec":{},"status":{{"capacity":{},"allocatable":{},"conditions":[{{"type":"Ready","status":"True","lastHeartbeatTime":"2026-01-01T00:00:00Z","lastTransitionTime":"2026-01-01T00:00:00Z","reason":"KubeletReady","message":"kubelet is posting ready status"}}],"addresses":[{{"type":"InternalIP","address":"10.0.0.1"}},{{"type":"Hostname","address":{}}}],"nodeInfo":{{"kubeletVersion":"v1.36.3","osImage":"Debian GNU/Linux 12 bookworm","architecture":"amd64","operatingSystem":"linux"}},"images":[{}]}}}})",
      jsonString(n.name), jsonString("node-uid-" + n.name), n.resourceVersion, jsonString(n.name), moreLabels, notes, spec, cap, allocatable,
      jsonString(n.name), images);
}

// Reads nothing but its argument, so it renders a copy of a pod, such as one kept in a log entry,
// as well as a live one.
std::string Cluster::podJson(const SimPod& p) const {
  std::string owners;
  for (size_t i = 0; i < p.owners.size(); ++i) {
    if (i) owners += ",";
    owners += fmt::format(R"({{"apiVersion":"apps/v1","kind":{},"name":{},"uid":{},"controller":true,"blockOwnerDeletion":true}})",
                          jsonString(p.owners[i].kind), jsonString(p.owners[i].name), jsonString(p.owners[i].uid));
  }
  // This volume is always present, which is why each optional one after it can start with a comma.
  std::string volumes = R"({"name":"kube-api-access","projected":{"sources":[{"serviceAccountToken":{"expirationSeconds":3607,"path":"token"}}],"defaultMode":420}})";
  if (p.hostPath) volumes += R"(,{"name":"host","hostPath":{"path":"/var/log","type":""}})";
  if (p.emptyDir) volumes += R"(,{"name":"scratch","emptyDir":{}})";
  if (!p.claimName.empty()) volumes += R"(,{"name":"data","persistentVolumeClaim":{"claimName":)" + jsonString(p.claimName) + "}}";
  // Where a fragment lands in the template decides its comma: annotations and deletion fields
  // stand before the labels and end with one, while priority and nodeName follow the tolerations
  // and start with one. An absent value leaves an empty string, so no stray comma remains.
  std::string notes = p.annotations.empty() ? "" : "\"annotations\":" + labelsJson(p.annotations) + ",";
  std::string priority = p.priority ? fmt::format(",\"priority\":{}", *p.priority) : "";
  std::string node = p.nodeName.empty() ? "" : ",\"nodeName\":" + jsonString(p.nodeName);
  std::string deletion = p.deletionTimestamp ? fmt::format(R"("deletionTimestamp":"{}","deletionGracePeriodSeconds":{},)",
                                                           timestamp(*p.deletionTimestamp), p.deletionGracePeriodSeconds)
                                             : "";
  std::string requests;
  if (!p.cpuRequest.empty()) requests += "\"cpu\":" + jsonString(p.cpuRequest);
  // The comma depends on whether a cpu request was written, so a pod asking only for memory still
  // gets valid JSON.
  if (!p.memoryRequest.empty()) requests += std::string(requests.empty() ? "" : ",") + "\"memory\":" + jsonString(p.memoryRequest);
  std::string resources = requests.empty() ? "{}" : "{\"requests\":{" + requests + "}}";
  std::string tolerations = R"({"key":"node.kubernetes.io/not-ready","operator":"Exists","effect":"NoExecute","tolerationSeconds":300})";
  for (const auto& t : p.tolerations) {
    tolerations += ",{";
    std::string fields;
    // Empty fields are skipped, and the comma depends on what this toleration has written so far;
    // fields starts afresh for each toleration.
    auto field = [&](const char* name, const std::string& v) {
      if (!v.empty()) fields += std::string(fields.empty() ? "" : ",") + "\"" + name + "\":" + jsonString(v);
    };
    field("key", t.Key), field("operator", t.Operator), field("value", t.Value), field("effect", t.Effect);
    tolerations += fields + "}";
  }
  // The container never has limits, so Guaranteed cannot apply: any request makes the pod
  // Burstable, none makes it BestEffort.
  const char* qos = requests.empty() ? "BestEffort" : "Burstable";
  // Metadata and spec are the same for every phase. The text stops after the comma behind spec
  // with the pod object still open, so each return below must add a status and the closing brace.
  // A version still at 0, before the cluster has set one, is shown as 1.
  std::string head = fmt::format(
      R"({{"metadata":{{"name":{},"namespace":{},"uid":{},"resourceVersion":"{}","creationTimestamp":"{}",{}{}"labels":{},"ownerReferences":[{}]}},"spec":{{"volumes":[{}],"containers":[{{"name":"app","image":"registry.example/app:v1","env":[{{"name":"MODE","value":"demo"}}],"resources":{}}}],"restartPolicy":"Always","terminationGracePeriodSeconds":{},"dnsPolicy":"ClusterFirst","serviceAccountName":"default","schedulerName":"default-scheduler","tolerations":[{}]{}{}}},)",
      jsonString(p.name), jsonString(p.ns), jsonString(p.uid), std::max<uint64_t>(p.resourceVersion, 1), timestamp(p.created), deletion,
      notes, labelsJson(p.labels), owners, volumes, resources, p.terminationGracePeriodSeconds, tolerations, priority, node);
  if (p.nodeName.empty() && p.phase == "Pending") {
    // Not bound yet: only the scheduler's verdict, once it has one.
    std::string scheduled = p.unschedulableMessage.empty() ? "" : fmt::format(
        R"("conditions":[{{"type":"PodScheduled","status":"False","lastProbeTime":null,"lastTransitionTime":"{}","reason":"Unschedulable","message":{}}}],)",
        timestamp(p.created), jsonString(p.unschedulableMessage));
    // With no verdict yet, the conditions are absent and the status holds just the phase and the
    // QoS class.
    return head + fmt::format(R"("status":{{"phase":{},{}"qosClass":"{}"}}}})", jsonString(p.phase), scheduled, qos);
  }
  if (p.phase == "Pending") {
    // Bound, its container not started yet: what the kubelet reports while it creates it.
    return head + fmt::format(
        R"("status":{{"phase":"Pending","conditions":[{{"type":"Initialized","status":"True","lastTransitionTime":"{0}"}},{{"type":"Ready","status":"False","lastTransitionTime":"{0}","reason":"ContainersNotReady"}},{{"type":"ContainersReady","status":"False","lastTransitionTime":"{0}","reason":"ContainersNotReady"}},{{"type":"PodScheduled","status":"True","lastTransitionTime":"{0}"}}],"hostIP":"10.0.0.1","startTime":"{0}","containerStatuses":[{{"name":"app","state":{{"waiting":{{"reason":"ContainerCreating"}}}},"ready":false,"restartCount":0,"image":"registry.example/app:v1","imageID":"","started":false}}],"qosClass":"{1}"}}}})",
        timestamp(p.created), qos);
  }
  // Every remaining case ends here, and only the phase text and QoS class vary. A Terminating pod
  // whose phase is Running still reports a ready container; its deletion shows in the metadata
  // alone.
  return head + fmt::format(
      R"("status":{{"phase":{},"conditions":[{{"type":"Initialized","status":"True","lastTransitionTime":"2026-01-01T00:00:00Z"}},{{"type":"Ready","status":"True","lastTransitionTime":"2026-01-01T00:00:00Z"}},{{"type":"ContainersReady","status":"True","lastTransitionTime":"2026-01-01T00:00:00Z"}},{{"type":"PodScheduled","status":"True","lastTransitionTime":"2026-01-01T00:00:00Z"}}],"hostIP":"10.0.0.1","podIP":"10.244.0.10","podIPs":[{{"ip":"10.244.0.10"}}],"startTime":"2026-01-01T00:00:00Z","containerStatuses":[{{"name":"app","state":{{"running":{{"startedAt":"2026-01-01T00:00:01Z"}}}},"ready":true,"restartCount":0,"image":"registry.example/app:v1","imageID":"registry.example/app@sha256:4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945","containerID":"containerd://0a6c3b5e1f2d4c8b9a7e6d5c4b3a29180f1e2d3c4b5a69788796a5b4c3d2e1f0","started":true}}],"qosClass":"{}"}}}})",
      jsonString(p.phase), qos);
}

std::shared_ptr<const std::string> Cluster::cached(Rendered& r, const std::function<std::string()>& render) const {
  // The null check is needed because a fresh entry and a new cluster's counter both start at 0,
  // which would otherwise count as up to date. Replacing the pointer leaves the old text intact
  // for callers still holding it. The caller holds the mutex.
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
  // The one cache slot belongs to the unfiltered list, so a filtered result must not go through
  // it.
  if (!ns.empty() || !nodeName.empty()) return std::make_shared<const std::string>(renderPodList(ns, nodeName));
  return cached(podsRendered, [this] { return renderPodList("", ""); });
}

std::shared_ptr<const std::string> Cluster::nodeMetricsListBytes() const {
  std::lock_guard lock(mutex);
  return cached(metricsRendered, [this] { return renderNodeMetricsList(); });
}

// These three return copies that the caller owns. They lock through the calls they wrap, and the
// mutex is not recursive, so they must not be called with it held.
std::string Cluster::nodeListJson() const { return *nodeListBytes(); }
std::string Cluster::podListJson(const std::string& ns, const std::string& nodeName) const { return *podListBytes(ns, nodeName); }
std::string Cluster::nodeMetricsListJson() const { return *nodeMetricsListBytes(); }

std::string Cluster::renderNodeList() const {
  // The version is read under the same lock as the items, so a client that lists and then watches
  // from it misses no change in between.
  std::string out = fmt::format(R"({{"kind":"NodeList","apiVersion":"v1","metadata":{{"resourceVersion":"{}"}},"items":[)", nodeRV);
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
  // Single objects carry kind and apiVersion, while list items go without them. substr(1) drops
  // the opening brace that the prefix already supplies.
  return R"({"kind":"Node","apiVersion":"v1",)" + nodeJsonLocked(it->second).substr(1);
}

// Although const, this may rebuild the mutable index, so the mutex must be held.
std::string Cluster::renderPodList(const std::string& ns, const std::string& nodeName) const {
  std::string out = fmt::format(R"({{"kind":"PodList","apiVersion":"v1","metadata":{{"resourceVersion":"{}"}},"items":[)", podRV);
  bool first = true;
  auto add = [&](const SimPod& p) {
    // The namespace is tested here for both paths below, as the index knows only node names.
    if (!ns.empty() && p.ns != ns) return;
    if (!first) out += ",";
    first = false;
    out += podJson(p);
  };
  if (nodeName.empty()) {
    for (const auto& p : podList) add(p);
  } else {
    // An index never built compares unequal to any count, even 0, so the first per-node listing
    // builds it.
    if (byNodeAt != changes) {
      // Keys and pointers refer into podList, which may have been reallocated since. The old
      // entries must go before any lookup, which would compare keys whose text is gone.
      byNode.clear();
      for (const auto& p : podList) byNode[p.nodeName].push_back(&p);
      byNodeAt = changes;
    }
    // Uses find because operator[] would insert a key viewing the caller's string, left dangling
    // after the call. An unknown node yields an empty list.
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
    // A pod bound but still Pending adds nothing to its node's usage.
    if (p.phase != "Running") continue;
    auto& [cpu, mem] = sums[p.nodeName];
    cpu += p.cpuMilli;
    mem += p.memoryBytes;
  }
  std::string out = R"({"kind":"NodeMetricsList","apiVersion":"metrics.k8s.io/v1beta1","metadata":{},"items":[)";
  bool first = true;
  for (const auto& [name, n] : nodes) {
    // Such a node is missing from the list, which differs from reporting zero usage.
    if (!n.hasMetrics) continue;
    auto it = sums.find(name);
    // A node without running pods still reports its base usage. With the defaults and two default
    // pods, cpu is 100 + 2 × 100 = 300 milli and memory 512Mi + 2 × 128Mi = 768Mi, written
    // "786432Ki".
    int64_t cpu = n.baseCPUMilli + (it == sums.end() ? 0 : it->second.first);
    int64_t mem = n.baseMemoryBytes + (it == sums.end() ? 0 : it->second.second);
    if (!first) out += ",";
    first = false;
    // One millicore is 1,000,000 nanocores, so 300 becomes "300000000n". A preset text is passed
    // on unparsed, which allows values that are not valid quantities.
    std::string cpuText = n.cpuUsageText ? *n.cpuUsageText : fmt::format("{}n", cpu * 1'000'000);
    out += fmt::format(
        R"({{"metadata":{{"name":{},"creationTimestamp":"2026-01-01T00:00:00Z","labels":{{"kubernetes.io/hostname":{}}}}},"timestamp":"2026-01-01T00:00:00Z","window":"20.05s","usage":{{"cpu":{},"memory":{}}}}})",
        jsonString(name), jsonString(name), jsonString(cpuText), jsonString(usageBytes(mem)));
  }
  out += "]}";
  return out;
}

}  // namespace simcluster
