#include "cluster/lease.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <ctime>

#include "cluster/transport.hpp"
#include "json_stream/bounded_tree.hpp"

namespace evenkeel {

namespace {

namespace json = boost::json;

std::string leasesPath(const std::string& ns) { return "/apis/coordination.k8s.io/v1/namespaces/" + ns + "/leases"; }

std::string stringAt(const json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

int64_t intAt(const json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  return v && v->is_int64() ? v->get_int64() : 0;
}

json::object& objectAt(json::object& o, std::string_view key) {
  auto& v = o[key];
  if (!v.is_object()) v = json::object{};
  return v.as_object();
}

Result<Lease> decodeLease(std::string_view body, const std::string& name) {
  auto tree = parseBounded(body);  // a hostile answer's tree may not fill memory
  if (!tree || !tree->is_object()) {
    return fail("unable to decode the lease \"" + name + "\": " + (tree ? "not an object" : tree.error().Message));
  }
  Lease lease;
  lease.Object = std::move(*tree);
  const auto& o = lease.Object.as_object();
  if (auto* m = o.if_contains("metadata"); m && m->is_object()) {
    lease.Name = stringAt(m->as_object(), "name");
    lease.Namespace = stringAt(m->as_object(), "namespace");
    lease.ResourceVersion = stringAt(m->as_object(), "resourceVersion");
    if (auto* a = m->as_object().if_contains("annotations"); a && a->is_object()) {
      lease.Spec.CordonedNode = stringAt(a->as_object(), cordonedNodeAnnotation);
      lease.Spec.ReleasedBy = stringAt(a->as_object(), releasedByAnnotation);
    }
  }
  if (auto* s = o.if_contains("spec"); s && s->is_object()) {
    const auto& spec = s->as_object();
    lease.Spec.HolderIdentity = stringAt(spec, "holderIdentity");
    lease.Spec.LeaseDurationSeconds = intAt(spec, "leaseDurationSeconds");
    lease.Spec.AcquireTime = stringAt(spec, "acquireTime");
    lease.Spec.RenewTime = stringAt(spec, "renewTime");
    lease.Spec.LeaseTransitions = intAt(spec, "leaseTransitions");
  }
  return lease;
}

// Writes the fields leader election owns into `object`, leaving every other field as it is.
void writeSpec(json::object& object, const LeaseSpec& spec) {
  auto& s = objectAt(object, "spec");
  s["holderIdentity"] = spec.HolderIdentity;
  s["leaseDurationSeconds"] = spec.LeaseDurationSeconds;
  if (!spec.AcquireTime.empty()) s["acquireTime"] = spec.AcquireTime;
  if (!spec.RenewTime.empty()) s["renewTime"] = spec.RenewTime;
  s["leaseTransitions"] = spec.LeaseTransitions;
  auto& metadata = objectAt(object, "metadata");
  for (auto [key, value] : {std::pair{cordonedNodeAnnotation, &spec.CordonedNode}, std::pair{releasedByAnnotation, &spec.ReleasedBy}}) {
    if (value->empty()) {
      if (auto* a = metadata.if_contains("annotations"); a && a->is_object()) a->as_object().erase(key);
    } else {
      objectAt(metadata, "annotations")[key] = *value;
    }
  }
}

// Leader election counts on its deadlines: no call waits out a Retry-After, the next round retries.
Result<Lease> send(const Clientset& client, ApiRequest req) {
  req.retryWaitBudget = std::chrono::milliseconds(0);
  std::string body;
  auto r = perform(*client.transport, req, [&](std::string_view chunk) -> Result<void> {
    body.append(chunk);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return decodeLease(body, req.name);
}

}  // namespace

Result<std::optional<Lease>> getLease(const Clientset& client, const std::string& ns, const std::string& name,
                                      std::chrono::milliseconds timeout) {
  if (!isObjectName(ns) || !isObjectName(name)) return fail("invalid lease name " + ns + "/" + name);
  auto lease = send(client, ApiRequest{.path = leasesPath(ns) + "/" + name, .verb = "get", .resource = "leases",
                                       .name = name, .timeout = timeout});
  if (!lease) {
    if (lease.error().HTTPStatus == 404) return std::optional<Lease>{};
    return std::unexpected(lease.error());
  }
  return std::optional<Lease>(std::move(*lease));
}

Result<Lease> createLease(const Clientset& client, const std::string& ns, const std::string& name,
                          const LeaseSpec& spec, std::chrono::milliseconds timeout) {
  if (!isObjectName(ns) || !isObjectName(name)) return fail("invalid lease name " + ns + "/" + name);
  json::object object{{"apiVersion", "coordination.k8s.io/v1"},
                      {"kind", "Lease"},
                      {"metadata", json::object{{"name", name}, {"namespace", ns}}}};
  writeSpec(object, spec);
  return send(client, ApiRequest{.method = "POST", .path = leasesPath(ns), .body = json::serialize(object),
                                 .verb = "create", .resource = "leases", .name = name, .timeout = timeout});
}

Result<Lease> updateLease(const Clientset& client, const Lease& read, const LeaseSpec& spec,
                          std::chrono::milliseconds timeout) {
  if (!isObjectName(read.Namespace) || !isObjectName(read.Name) || !read.Object.is_object()) {
    return fail("invalid lease " + read.Namespace + "/" + read.Name);
  }
  json::value copy = read.Object;
  writeSpec(copy.as_object(), spec);
  return send(client, ApiRequest{.method = "PUT", .path = leasesPath(read.Namespace) + "/" + read.Name,
                                 .body = json::serialize(copy), .verb = "update", .resource = "leases",
                                 .name = read.Name, .timeout = timeout});
}

std::string formatMicroTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto micros = duration_cast<microseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(micros / 1'000'000);
  long fraction = static_cast<long>(micros % 1'000'000);
  if (fraction < 0) {
    fraction += 1'000'000;
    --secs;
  }
  std::tm utc{};
  gmtime_r(&secs, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
}

bool isObjectName(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(s.front()) || !alnum(s.back())) return false;
  for (char c : s)
    if (!alnum(c) && c != '-' && c != '.') return false;
  return true;
}

}  // namespace evenkeel
