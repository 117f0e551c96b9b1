#include "simcluster/faults.hpp"

#include <algorithm>
#include <charconv>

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

std::optional<Fault> FaultPlan::take(std::string_view method, std::string_view path, std::string_view query) {
  std::lock_guard lock(mutex);
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (!it->method.empty() && it->method != method) continue;
    if (it->exact ? path != it->pathPrefix : !path.starts_with(it->pathPrefix)) continue;
    if (!it->query.empty() && query.find(it->query) == std::string_view::npos) continue;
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

std::optional<Fault> parseFault(std::string_view spec) {
  using K = Fault::Kind;
  static const std::pair<std::string_view, K> kinds[] = {
      {"status", K::Status}, {"malformed", K::Malformed}, {"truncated", K::Truncated}, {"delay", K::Delay},
      {"drop", K::Drop},     {"stall", K::Stall},         {"reset", K::Reset},         {"badtls", K::BadTLS},
      {"endless", K::Endless}, {"trickle", K::Trickle},       {"interim", K::Interim},     {"gzipbomb", K::GzipBomb},
  };
  Fault f;
  bool first = true;
  while (!spec.empty()) {
    // item= takes the rest of the spec, commas and all.
    size_t comma = spec.starts_with("item=") ? std::string_view::npos : spec.find(',');
    std::string_view part = spec.substr(0, comma);
    spec = comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
    if (first) {
      first = false;
      auto it = std::find_if(std::begin(kinds), std::end(kinds), [&](const auto& k) { return k.first == part; });
      if (it == std::end(kinds)) return std::nullopt;
      f.kind = it->second;
      continue;
    }
    size_t eq = part.find('=');
    std::string_view key = part.substr(0, eq);
    std::string value(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
    auto number = [&](int& out) {
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
      return ec == std::errc() && end == value.data() + value.size() && !value.empty();
    };
    int n = 0;
    if (key == "method") f.method = value;
    else if (key == "path") f.pathPrefix = value;
    else if (key == "exact") f.exact = true;
    else if (key == "query") f.query = value;
    else if (key == "applied") f.applied = true;
    else if (key == "item") f.rawBody = value;
    else if (key == "skip" && number(n)) f.skip = n;
    else if (key == "times" && number(n)) f.times = n;
    else if (key == "status" && number(n)) f.status = n;
    else if (key == "retry-after" && number(n)) f.retryAfter = n;
    else if (key == "delay" && number(n)) f.delay = std::chrono::milliseconds(n);
    else return std::nullopt;
  }
  if (first) return std::nullopt;
  return f;
}

}  // namespace simcluster
