#include "simcluster/leases.hpp"

#include <boost/json.hpp>

namespace simcluster {

namespace json = boost::json;

namespace {

std::optional<json::object> parseObject(const std::string& body) {
  boost::system::error_code ec;
  auto v = json::parse(body, ec);
  if (ec || !v.is_object()) return std::nullopt;
  return std::move(v.as_object());
}

json::object& metadataOf(json::object& o) {
  auto& m = o["metadata"];
  if (!m.is_object()) m = json::object{};
  return m.as_object();
}

std::string stringAt(const json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace

std::optional<std::string> LeaseStore::get(const std::string& ns, const std::string& name) const {
  std::lock_guard lock(mutex);
  auto it = leases.find({ns, name});
  if (it == leases.end()) return std::nullopt;
  return it->second;
}

LeaseStore::Result LeaseStore::create(const std::string& ns, const std::string& body, std::string& out) {
  auto o = parseObject(body);
  if (!o) return Result::BadBody;
  auto& md = metadataOf(*o);
  std::string name = stringAt(md, "name");
  if (name.empty()) return Result::BadBody;
  std::lock_guard lock(mutex);
  if (leases.contains({ns, name})) return Result::Exists;
  md["namespace"] = ns;
  md["resourceVersion"] = std::to_string(++version);
  md["uid"] = "lease-" + std::to_string(version);
  md["creationTimestamp"] = "2024-01-01T00:00:00Z";
  (*o)["apiVersion"] = "coordination.k8s.io/v1";
  (*o)["kind"] = "Lease";
  out = json::serialize(*o);
  leases[{ns, name}] = out;
  return Result::Ok;
}

LeaseStore::Result LeaseStore::update(const std::string& ns, const std::string& name, const std::string& body,
                                      std::string& out) {
  auto o = parseObject(body);
  if (!o) return Result::BadBody;
  auto& md = metadataOf(*o);
  std::lock_guard lock(mutex);
  auto it = leases.find({ns, name});
  if (it == leases.end()) return Result::NotFound;
  auto stored = parseObject(it->second);
  const auto& storedMd = metadataOf(*stored);
  std::string rv = stringAt(md, "resourceVersion");
  // An empty resourceVersion is an unconditional update, as the API allows for leases.
  if (!rv.empty() && rv != stringAt(storedMd, "resourceVersion")) return Result::Conflict;
  md["name"] = name;
  md["namespace"] = ns;
  md["uid"] = stringAt(storedMd, "uid");
  md["creationTimestamp"] = stringAt(storedMd, "creationTimestamp");
  md["resourceVersion"] = std::to_string(++version);
  (*o)["apiVersion"] = "coordination.k8s.io/v1";
  (*o)["kind"] = "Lease";
  out = json::serialize(*o);
  it->second = out;
  return Result::Ok;
}

std::optional<std::string> LeaseStore::holder(const std::string& ns, const std::string& name) const {
  auto body = get(ns, name);
  if (!body) return std::nullopt;
  auto o = parseObject(*body);
  if (auto* spec = o->if_contains("spec"); spec && spec->is_object()) return stringAt(spec->as_object(), "holderIdentity");
  return std::string();
}

}  // namespace simcluster
