// Whole HTTP requests, as bytes off the wire, to the real web server over loopback, with a
// simulated cluster behind the API routes. Besides not crashing: every answer is HTTP, no
// answer ever carries a file from outside the web root, and the server keeps accepting.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "cluster/api.hpp"
#include "loopback/connect.hpp"
#include "simcluster/server.hpp"
#include "web/web_ui.hpp"

namespace {

struct World {
  std::filesystem::path dir;
  std::shared_ptr<simcluster::Cluster> cluster = std::make_shared<simcluster::Cluster>();
  std::unique_ptr<simcluster::Server> api;
  std::shared_ptr<evenkeel::WebServer> web;
  unsigned short port = 0;

  World() {
    dir = std::filesystem::temp_directory_path() / ("evenkeel-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "web" / "assets");
    std::filesystem::create_directories(dir / "sa");
    std::ofstream(dir / "web" / "index.html") << "<!doctype html><title>page</title>";
    std::ofstream(dir / "web" / "assets" / "app.js") << "console.log(1)";
    std::ofstream(dir / "secret") << "SECRET-OUTSIDE-ROOT";
    cluster->addNode({.name = "worker-1"});
    cluster->addNode({.name = "worker-2"});
    cluster->addPod({.ns = "shop", .name = "web-1", .nodeName = "worker-1"});
    api = std::make_unique<simcluster::Server>(cluster, (dir / "sa").string());
    setenv("KUBERNETES_SERVICE_HOST", "127.0.0.1", 1);
    setenv("KUBERNETES_SERVICE_PORT", std::to_string(api->port()).c_str(), 1);
    auto cfg = evenkeel::inClusterConfig((dir / "sa").string());
    if (!cfg) std::abort();
    auto clientset = evenkeel::newClientset(*cfg);
    auto server = evenkeel::openWebServer(evenkeel::NewEventBus(), *clientset, (dir / "web").string(), 0);
    if (!server) std::abort();
    web = *server;
    port = evenkeel::webPort(*web);
    std::thread([w = web] { evenkeel::serveWeb(w); }).detach();
  }
};

World& world() {
  static World w;
  return w;
}

// A connection to the server. Refused means the server stopped accepting: a finding. Other
// failures are this process running short of local ports or descriptors, and pass.
int connectOrAbort(unsigned short port) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    int fd = connectTo(port);
    if (fd >= 0) return fd;
    if (errno == ECONNREFUSED) std::abort();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::abort();
}

std::string exchange(unsigned short port, std::string_view request) {
  int fd = connectOrAbort(port);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);  // the client is done: the server must answer what it got, then close
  std::string out;
  char buf[16384];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  // Closing first would leave this side's port in TIME_WAIT for a minute, and a thousand
  // requests a second run out of ports: reset instead, everything has been read.
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  std::string answer = exchange(w.port, std::string_view(reinterpret_cast<const char*>(data), size));
  if (!answer.empty() && !answer.starts_with("HTTP/1.")) std::abort();
  if (answer.find("SECRET-OUTSIDE-ROOT") != std::string::npos) std::abort();
  return 0;
}
