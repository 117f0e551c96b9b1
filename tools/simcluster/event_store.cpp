#include "simcluster/event_store.hpp"

#include <boost/json.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>

namespace simcluster {

namespace json = boost::json;

namespace {

std::string stringAt(const json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

std::string nowRfc3339() {
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

bool validReference(const json::value* v) {
  if (!v || !v->is_object()) return false;
  const auto& r = v->as_object();
  return !stringAt(r, "kind").empty() && !stringAt(r, "name").empty();
}

std::string list(const std::vector<json::object>& events, const std::string& ns, const char* apiVersion,
                 json::object (*form)(const json::object&), uint64_t rv) {
  json::array items;
  for (const auto& e : events) {
    if (!ns.empty() && stringAt(e.at("metadata").as_object(), "namespace") != ns) continue;
    items.push_back(form(e));
  }
  json::object out{{"kind", "EventList"},
                   {"apiVersion", apiVersion},
                   {"metadata", json::object{{"resourceVersion", std::to_string(rv)}}},
                   {"items", std::move(items)}};
  return json::serialize(out);
}

json::object same(const json::object& e) {
  json::object o = e;
  o.erase("kind");  // list items carry no kind or apiVersion
  o.erase("apiVersion");
  return o;
}

}  // namespace

json::object coreEvent(const json::object& e) {
  json::object o;
  o["metadata"] = e.at("metadata");
  if (auto* r = e.if_contains("regarding")) o["involvedObject"] = *r;
  if (auto* r = e.if_contains("related")) o["related"] = *r;
  o["reason"] = stringAt(e, "reason");
  o["message"] = stringAt(e, "note");
  o["type"] = stringAt(e, "type");
  o["action"] = stringAt(e, "action");
  o["eventTime"] = stringAt(e, "eventTime");
  o["reportingComponent"] = stringAt(e, "reportingController");
  o["reportingInstance"] = stringAt(e, "reportingInstance");
  o["source"] = json::object{{"component", stringAt(e, "reportingController")}};
  // Events made through events.k8s.io have no first/last timestamps or count of their own.
  o["firstTimestamp"] = nullptr;
  o["lastTimestamp"] = nullptr;
  return o;
}

EventStore::CreateResult EventStore::create(const std::string& ns, const std::string& body, std::string& out) {
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  if (ec || !v.is_object()) return CreateResult::Invalid;
  json::object& e = v.as_object();
  auto* md = e.if_contains("metadata");
  if (!md || !md->is_object()) return CreateResult::Invalid;
  json::object& meta = md->as_object();
  std::string name = stringAt(meta, "name");
  std::string metaNs = stringAt(meta, "namespace");
  std::string type = stringAt(e, "type");
  bool valid = !name.empty() && name.size() <= 253 && (metaNs.empty() || metaNs == ns) &&
               (type == "Normal" || type == "Warning") && !stringAt(e, "eventTime").empty() &&
               !stringAt(e, "reportingController").empty() && !stringAt(e, "reportingInstance").empty() &&
               stringAt(e, "reportingInstance").size() <= 128 && !stringAt(e, "action").empty() &&
               stringAt(e, "action").size() <= 128 && !stringAt(e, "reason").empty() &&
               stringAt(e, "reason").size() <= 128 && stringAt(e, "note").size() <= 1024 &&
               validReference(e.if_contains("regarding"));
  if (!valid) return CreateResult::Invalid;
  std::lock_guard lock(mutex);
  for (const auto& have : events) {
    const auto& m = have.at("metadata").as_object();
    if (stringAt(m, "name") == name && stringAt(m, "namespace") == ns) return CreateResult::AlreadyExists;
  }
  ++counter;
  meta["namespace"] = ns;
  meta["uid"] = fmt::format("event-uid-{}", counter);
  meta["resourceVersion"] = std::to_string(counter);
  meta["creationTimestamp"] = nowRfc3339();
  e["kind"] = "Event";
  e["apiVersion"] = "events.k8s.io/v1";
  out = json::serialize(e);
  if (events.size() == limit) events.erase(events.begin());
  events.push_back(std::move(e));
  return CreateResult::Created;
}

std::string EventStore::listJson(const std::string& ns) const {
  std::lock_guard lock(mutex);
  return list(events, ns, "events.k8s.io/v1", same, counter);
}

std::string EventStore::coreListJson(const std::string& ns) const {
  std::lock_guard lock(mutex);
  return list(events, ns, "v1", coreEvent, counter);
}

std::vector<json::object> EventStore::all() const {
  std::lock_guard lock(mutex);
  return events;
}

}  // namespace simcluster
