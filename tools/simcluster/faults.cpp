#include "simcluster/faults.hpp"

namespace simcluster {

void FaultPlan::add(Fault f) {
  std::lock_guard lock(mutex);
  faults.push_back(std::move(f));
}

void FaultPlan::clear() {
  std::lock_guard lock(mutex);
  faults.clear();
}

void FaultPlan::setRandom(double share, unsigned seed) {
  std::lock_guard lock(mutex);
  randomShare = share;
  random.seed(seed);
}

std::map<std::string, int> FaultPlan::randomCounts() const {
  std::lock_guard lock(mutex);
  return counts;
}

std::optional<Fault> FaultPlan::take(std::string_view method, std::string_view path) {
  std::lock_guard lock(mutex);
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (!it->method.empty() && it->method != method) continue;
    if (it->exact ? path != it->pathPrefix : !path.starts_with(it->pathPrefix)) continue;
    if (it->skip > 0) {
      --it->skip;
      return std::nullopt;
    }
    Fault f = *it;
    if (it->times > 0 && --it->times == 0) faults.erase(it);
    return f;
  }
  return randomFault(method);
}

std::optional<Fault> FaultPlan::randomFault(std::string_view method) {
  if (randomShare <= 0 || std::uniform_real_distribution<double>(0, 1)(random) >= randomShare) return std::nullopt;
  using K = Fault::Kind;
  struct Choice {
    const char* name;
    Fault fault;
    bool forWrites;  // the write is refused before it happens, or happens and is answered
  };
  static const Choice choices[] = {
      {"500", {.kind = K::Status, .status = 500}, true},
      {"503", {.kind = K::Status, .status = 503, .reason = "ServiceUnavailable", .message = "apiserver is shutting down"}, true},
      {"429", {.kind = K::Status, .status = 429, .reason = "TooManyRequests", .message = "too many requests", .retryAfter = 1}, true},
      {"delay", {.kind = K::Delay, .delay = std::chrono::milliseconds(300)}, true},
      {"drop", {.kind = K::Drop}, true},
      {"badTLS", {.kind = K::BadTLS}, true},
      {"malformed", {.kind = K::Malformed}, false},
      {"truncated", {.kind = K::Truncated}, false},
      {"reset", {.kind = K::Reset}, false},
  };
  bool write = method != "GET";
  std::vector<const Choice*> pool;
  for (const auto& c : choices)
    if (!write || c.forWrites) pool.push_back(&c);
  const Choice* c = pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(random)];
  counts[c->name]++;
  return c->fault;
}

}  // namespace simcluster
