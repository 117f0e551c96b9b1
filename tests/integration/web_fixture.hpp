// The web server on an ephemeral port over a small static root and a simulated cluster, and
// raw-socket helpers to talk to it as any client could.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <thread>

#include "loopback/connect.hpp"
#include "sim_fixture.hpp"
#include "web/web_ui.hpp"

// Reads what arrives within `wait`, stopping early when the peer closes.
inline std::string readFor(int fd, std::chrono::milliseconds wait) {
  std::string out;
  auto end = std::chrono::steady_clock::now() + wait;
  char buf[8192];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

struct Reply {
  int status = 0;
  std::string head;
  std::string body;
  std::string header(std::string_view name) const {
    std::string key = "\r\n" + std::string(name) + ": ";
    size_t at = head.find(key);
    if (at == std::string::npos) return {};
    size_t end = head.find("\r\n", at + key.size());
    return head.substr(at + key.size(), end - at - key.size());
  }
};

inline Reply httpExchange(unsigned short port, const std::string& raw) {
  int fd = connectTo(port);
  ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
  std::string all = readFor(fd, std::chrono::seconds(3));
  ::close(fd);
  Reply r;
  size_t split = all.find("\r\n\r\n");
  r.head = all.substr(0, split);
  r.body = split == std::string::npos ? "" : all.substr(split + 4);
  if (all.size() > 12) r.status = std::stoi(all.substr(9, 3));
  return r;
}

inline Reply get(unsigned short port, const std::string& target, const std::string& method = "GET") {
  return httpExchange(port, method + " " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
}

// A gzip body inflated, or "(not gzip)".
inline std::string gunzip(std::string_view in) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  std::string out;
  char buf[65536];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "(not gzip)";
}

class Web : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    root = dir / "web";
    std::filesystem::create_directories(root / "assets");
    std::ofstream(root / "index.html") << "<!doctype html><title>page</title>";
    std::ofstream(root / "assets" / "app.js") << "console.log(1)";
    std::ofstream(root / "notes") << "plain words\n";
    std::filesystem::create_directories(root / "docs");
    std::ofstream(root / "docs" / "index.html") << "docs";
    std::filesystem::create_directories(root / "odd" / "index.html");  // a folder by that name
    std::ofstream(dir / "secret.txt") << "outside the root";
    cluster->addNode(simcluster::SimNode{.name = "worker-2"});
    cluster->addNode(simcluster::SimNode{.name = "worker-1"});
    cluster->addPod(simcluster::SimPod{.ns = "a", .name = "a", .nodeName = "worker-1"});
    cluster->addPod(simcluster::SimPod{.ns = "b", .name = "b", .nodeName = "worker-1"});
    cluster->addPod(simcluster::SimPod{.ns = "kube-system", .name = "c"});
    evenkeel::WebServerOptions options = webOptions();
    options.pods = pods;
    auto s = evenkeel::openWebServer(bus, clientset, root.string(), 0, hub, options);
    ASSERT_TRUE(s) << s.error().Message;
    web = *s;
    port = evenkeel::webPort(*web);
    serving = std::thread([w = web] { evenkeel::serveWeb(w); });
  }
  // The server's options for a fixture of its own (the pods view is the fixture's).
  virtual evenkeel::WebServerOptions webOptions() const { return {}; }
  void TearDown() override {
    evenkeel::stopWeb(*web);
    serving.join();
    unsetenv("CLUSTER_NAME");
    SimFixture::TearDown();
  }
  std::filesystem::path root;
  std::shared_ptr<evenkeel::EventBus> bus = evenkeel::NewEventBus();
  std::shared_ptr<evenkeel::ReportHub> hub = std::make_shared<evenkeel::ReportHub>(std::chrono::seconds(30));
  // Fed by tests through Apply; it never lists, so a node's pods still come from the cluster.
  std::shared_ptr<evenkeel::PodsView> pods = std::make_shared<evenkeel::PodsView>(clientset);
  std::shared_ptr<evenkeel::WebServer> web;
  unsigned short port = 0;
  std::thread serving;
};

