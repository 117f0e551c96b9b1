// One client connection of the fake API server: TLS handshake, then requests in turn on the
// same connection (keep-alive), each checked for the bearer token, recorded, matched against
// the fault plan and answered by the routes. Each connection runs on a thread of its own; what
// the connections of one server share is in ServerShared.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "simcluster/faults.hpp"
#include "simcluster/server.hpp"
#include "simcluster/state.hpp"

namespace simcluster {

struct ServerShared {
  std::shared_ptr<Cluster> cluster;
  boost::asio::ssl::context sslContext{boost::asio::ssl::context::tls_server};
  std::atomic<bool> stopping{false};
  FaultPlan faults;
  std::atomic<uint64_t> podBytes{0};  // body bytes of every answer about pods (lists, watches, deletes)
  std::atomic<uint64_t> nodeBytes{0};  // and about nodes (lists, watches, reads, updates)
  std::atomic<uint64_t> allBytes{0};   // and of every answer the cluster gave (no scripted fault's)

  mutable std::mutex mutex;  // guards the three below
  std::string token;
  std::vector<Recorded> recorded;
  std::set<int> openFds;  // connections to cut when the server stops
};

// Returns when the client or the server ends the connection. The caller keeps `sock` and the
// io_context it belongs to alive until then.
void serveConnection(ServerShared& shared, boost::asio::ip::tcp::socket& sock);

}  // namespace simcluster
