// The fake API server: HTTPS on loopback with a test CA, the API paths the service calls in
// their real JSON shapes, a bearer-token check, scripted faults per call, and a record of every
// request it got for tests to assert on.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "simcluster/certs.hpp"
#include "simcluster/state.hpp"

namespace simcluster {

struct Recorded {
  std::string method;
  std::string target;
  std::string body;
  std::string authorization;
};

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
  };
  std::string method;      // empty matches any
  std::string pathPrefix;  // matched against the path, query excluded
  bool exact = false;      // the path must equal pathPrefix
  int skip = 0;            // matching calls let through before the fault starts
  Kind kind = Kind::Status;
  int status = 500;
  std::string reason = "InternalError";
  std::string message = "Internal error occurred: injected";
  std::string rawBody;
  int retryAfter = -1;
  std::chrono::milliseconds delay{0};
  int times = 1;  // how many matching calls it hits; -1 for all
};

class Server {
 public:
  // Listens on 127.0.0.1 (port 0 picks one) with certificates written into `certDir`, which
  // also receives `token`: the folder can serve as a service account's.
  Server(std::shared_ptr<Cluster> cluster, const std::string& certDir, unsigned short port = 0,
         std::string token = "sim-token");
  ~Server();

  unsigned short port() const;
  const std::string& certDir() const;
  Cluster& cluster() { return *state; }

  void setToken(std::string token);  // accepted from now on; the old one gets 401
  void addFault(Fault f);
  void clearFaults();
  // From now on a `share` of the calls no scripted fault takes meets a random one (seeded, so a
  // run can be repeated). Writes only meet faults that leave them undone or done as answered,
  // so that the cluster's delete log and what the client was told always agree.
  void setRandomFaults(double share, unsigned seed);
  std::map<std::string, int> randomFaultCounts() const;  // by kind name
  std::vector<Recorded> requests() const;
  void clearRequests();

  struct Impl;

 private:
  std::shared_ptr<Cluster> state;
  std::unique_ptr<Impl> impl;
};

}  // namespace simcluster
