// The simulated cluster's Events: what clients recorded through events.k8s.io/v1, kept in order
// of creation (at most `limit`, the oldest dropped first, as the API server's TTL would), and
// listed in both API forms (events.k8s.io/v1 and the core v1 form kubectl reads). Thread-safe.
#pragma once

#include <boost/json/object.hpp>
#include <mutex>
#include <string>
#include <vector>

namespace simcluster {

class EventStore {
 public:
  explicit EventStore(size_t limit = 1000) : limit(limit) {}

  enum class CreateResult { Created, Invalid, AlreadyExists };
  // Checks the Event as the API server's validation does (required fields, type, lengths, the
  // namespace of the path); a created one gets uid, resourceVersion and creationTimestamp.
  CreateResult create(const std::string& ns, const std::string& body, std::string& out);

  // The list bodies; an empty namespace lists every namespace.
  std::string listJson(const std::string& ns) const;      // events.k8s.io/v1 EventList
  std::string coreListJson(const std::string& ns) const;  // v1 EventList
  std::vector<boost::json::object> all() const;

 private:
  mutable std::mutex mutex;
  std::vector<boost::json::object> events;
  size_t limit;
  uint64_t counter = 0;
};

// The core v1 form of an events.k8s.io/v1 Event, as the API server converts between them.
boost::json::object coreEvent(const boost::json::object& e);

}  // namespace simcluster
