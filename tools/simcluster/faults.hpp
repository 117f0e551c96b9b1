// Faults the fake API server plays instead of an answer: scripted ones matched by method and
// path, and a seeded share of random ones. A FaultPlan only chooses; the connection acts the
// fault out on the wire. Every member is safe to call from any thread.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace simcluster {

struct Fault {
  enum class Kind {
    Status,     // answer `status` with a Status body (or `rawBody` as text/plain when set)
    Malformed,  // the call takes effect, then 200 with a body that is not JSON
    Truncated,  // 200 whose body stops halfway and the connection closes
    Delay,      // wait `delay`, then answer normally
    Drop,       // close the connection without an answer
    Stall,      // send the headers and part of the body, then say nothing for `delay`
    Reset,      // send the headers and part of the body, then reset the connection
    BadTLS,     // answer with bytes that are no TLS record, then close
    Endless,    // 200 with a list whose items never end (`rawBody` as the item when set)
    Trickle,    // 200 with half the answer, then one blank every `delay` for as long as the client reads
    Interim,    // a 102 Processing every `delay`, and never the answer
    GzipBomb,   // 200, gzip-encoded: a list whose one string never ends, at deflate's best ratio
  };
  std::string method;      // empty matches any
  std::string pathPrefix;  // matched against the path, query excluded
  bool exact = false;      // the path must equal pathPrefix
  std::string query;       // when set, the query must hold it ("watch=true": watches only)
  int skip = 0;            // matching calls let through before the fault starts
  Kind kind = Kind::Status;
  int status = 500;
  std::string reason = "InternalError";
  std::string message = "Internal error occurred: injected";
  std::string rawBody;
  int retryAfter = -1;
  std::chrono::milliseconds delay{0};
  int times = 1;  // how many matching calls it hits; -1 for all
  bool applied = false;  // Status and Drop: the call takes effect first, only its answer is lost
};

// A fault from its command-line form: KIND[,method=M][,path=P][,exact][,query=Q][,skip=N][,times=N]
// [,status=N][,retry-after=S][,delay=MS][,applied][,item=JSON (last)], KIND one of status, malformed,
// truncated, delay, drop, stall, reset, badtls, endless, trickle, interim, gzipbomb. Nothing when it does not parse.
std::optional<Fault> parseFault(std::string_view spec);

class FaultPlan {
 public:
  void add(Fault f);
  void clear();  // the scripted faults; the random share stays
  // From now on a `share` of the calls no scripted fault takes meets a random one.
  void setRandom(double share, unsigned seed);
  std::map<std::string, int> randomCounts() const;  // by kind name

  // The fault this call meets, if any: the first scripted one that matches (used up as it
  // says), else perhaps a random one. Writes only meet random faults that leave them undone
  // or done as answered.
  std::optional<Fault> take(std::string_view method, std::string_view path, std::string_view query = {});

 private:
  std::optional<Fault> randomFault(std::string_view method);  // with the lock held

  mutable std::mutex mutex;
  std::vector<Fault> faults;
  double randomShare = 0;
  std::mt19937_64 random;
  std::map<std::string, int> counts;
};

}  // namespace simcluster
