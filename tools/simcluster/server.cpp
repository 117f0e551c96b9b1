#include "simcluster/server.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <fstream>
#include <system_error>
#include <thread>

#include "simcluster/connection.hpp"

namespace simcluster {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct Server::Impl {
  ServerShared shared;
  std::string certDir;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread acceptThread;
  std::atomic<int> active{0};  // connection threads not yet done with `io` and the cluster
};

Server::Server(std::shared_ptr<Cluster> cluster, const std::string& certDir, unsigned short port, std::string token)
    : impl(std::make_unique<Impl>()) {
  impl->shared.cluster = std::move(cluster);
  impl->shared.token = token;
  impl->certDir = certDir;
  CertFiles files = writeTestCertificates(certDir);
  {
    std::ofstream(certDir + "/token") << token << "\n";
  }
  impl->shared.sslContext.use_certificate_chain_file(files.serverCert);
  impl->shared.sslContext.use_private_key_file(files.serverKey, ssl::context::pem);
  tcp::endpoint ep{asio::ip::make_address("127.0.0.1"), port};
  impl->acceptor.open(ep.protocol());
  impl->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl->acceptor.bind(ep);
  impl->acceptor.listen();
  impl->acceptThread = std::thread([i = impl.get()] {
    while (!i->shared.stopping) {
      boost::system::error_code ec;
      tcp::socket sock(i->io);
      i->acceptor.accept(sock, ec);
      if (ec) {
        if (i->shared.stopping) return;
        continue;
      }
      sock.set_option(tcp::no_delay(true), ec);  // answers go out as head and body: no Nagle wait between them
      // Counted before its thread starts, so that a stopping server waits for it.
      i->active++;
      try {
        std::thread([i, conn = std::make_unique<tcp::socket>(std::move(sock))]() mutable {
          serveConnection(i->shared, *conn);
          conn.reset();
          i->active--;
        }).detach();
      } catch (const std::system_error&) {
        i->active--;
      }
    }
  });
}

Server::~Server() {
  impl->shared.stopping = true;
  boost::system::error_code ec;
  // Wake the blocked accept and let its thread end before the acceptor is closed under it.
  ::shutdown(impl->acceptor.native_handle(), SHUT_RDWR);
  impl->acceptThread.join();
  impl->acceptor.close(ec);
  // Cut idle keep-alive connections and wait until every connection thread is done with the
  // io_context and the cluster. Cutting its descriptor ends every blocking call a thread makes.
  while (impl->active > 0) {
    {
      std::lock_guard lock(impl->shared.mutex);
      for (int fd : impl->shared.openFds) ::shutdown(fd, SHUT_RDWR);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

unsigned short Server::port() const { return impl->acceptor.local_endpoint().port(); }
const std::string& Server::certDir() const { return impl->certDir; }
Cluster& Server::cluster() { return *impl->shared.cluster; }

void Server::setToken(std::string token) {
  std::lock_guard lock(impl->shared.mutex);
  impl->shared.token = std::move(token);
}

void Server::addFault(Fault f) { impl->shared.faults.add(std::move(f)); }
void Server::clearFaults() { impl->shared.faults.clear(); }
void Server::setRandomFaults(double share, unsigned seed) { impl->shared.faults.setRandom(share, seed); }
std::map<std::string, int> Server::randomFaultCounts() const { return impl->shared.faults.randomCounts(); }

std::vector<Recorded> Server::requests() const {
  std::lock_guard lock(impl->shared.mutex);
  return impl->shared.recorded;
}

uint64_t Server::podBytesSent() const { return impl->shared.podBytes.load(); }
uint64_t Server::nodeBytesSent() const { return impl->shared.nodeBytes.load(); }
uint64_t Server::bytesSent() const { return impl->shared.allBytes.load(); }

void Server::clearRequests() {
  std::lock_guard lock(impl->shared.mutex);
  impl->shared.recorded.clear();
}

}  // namespace simcluster
