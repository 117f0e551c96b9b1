// The fake API server: HTTPS on loopback with a test CA, the API paths the service calls in
// their real JSON shapes (routes.hpp), a bearer-token check, scripted faults per call
// (faults.hpp), and a record of every request it got for tests to assert on. Each connection is
// served on a thread of its own (connection.hpp); every member is safe to call from any thread.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "simcluster/certs.hpp"
#include "simcluster/faults.hpp"
#include "simcluster/state.hpp"

namespace simcluster {

struct Recorded {
  std::string method;
  std::string target;
  std::string body;
  std::string authorization;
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
  Cluster& cluster();

  // Scripting, for tests and the soak.
  void setToken(std::string token);  // accepted from now on; the old one gets 401
  void addFault(Fault f);
  void clearFaults();
  // From now on a `share` of the calls no scripted fault takes meets a random one (seeded, so a
  // run can be repeated). Writes only meet faults that leave them undone or done as answered,
  // so that the cluster's delete log and what the client was told always agree.
  void setRandomFaults(double share, unsigned seed);
  std::map<std::string, int> randomFaultCounts() const;  // by kind name
  std::vector<Recorded> requests() const;
  // Body bytes sent so far in answers about pods (lists, watches, deletes): the pod traffic.
  uint64_t podBytesSent() const;
  uint64_t nodeBytesSent() const;  // the same for nodes: lists, watches, reads, updates
  uint64_t bytesSent() const;      // and for every answer of the cluster's (scripted faults' left out)
  void clearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace simcluster
