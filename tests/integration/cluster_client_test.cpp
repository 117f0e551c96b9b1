#include "cluster/node_taints.hpp"
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <zlib.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <fstream>
#include <mutex>
#include <thread>

#include "../scoped_env.hpp"
#include "cluster/api_calls.hpp"
#include "cluster/kube_events.hpp"
#include "cluster/node_update.hpp"
#include "cluster/node_watch.hpp"
#include "cluster/pod_watch.hpp"
#include "cluster/pod_metrics.hpp"
#include "cluster/pod_removal.hpp"
#include "sim_fixture.hpp"
#include "simcluster/certs.hpp"

using namespace evenkeel;
using simcluster::Fault;
using simcluster::SimNode;
using simcluster::SimPod;

class ClusterClient : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    cluster->addNode(SimNode{.name = "worker-1", .cpuCapacity = "4", .memoryCapacity = "16Gi", .baseCPUMilli = 1000});
    cluster->addNode(SimNode{.name = "worker-2", .cpuCapacity = "3500m", .memoryCapacity = "8053063680", .hasMetrics = false});
    cluster->addPod(SimPod{.ns = "shop", .name = "web-1", .nodeName = "worker-1",
                           .owners = {{.kind = "ReplicaSet", .name = "web", .uid = "rs-1"}}, .cpuMilli = 500});
    cluster->addPod(SimPod{.ns = "logs", .name = "ship-1", .nodeName = "worker-2", .hostPath = true});
    cluster->addPod(SimPod{.ns = "shop", .name = "pending-1", .phase = "Pending"});
  }
};

TEST_F(ClusterClient, ListsDecodeTheFieldsTheServiceUses) {
  auto nodes = listNodes(clientset);
  ASSERT_TRUE(nodes) << nodes.error().Message;
  ASSERT_EQ(nodes->size(), 2u);
  EXPECT_EQ((*nodes)[0].Name, "worker-1");
  EXPECT_EQ((*nodes)[0].CPUMilli, 4000);
  EXPECT_EQ((*nodes)[0].MemoryBytes, 16LL << 30);
  EXPECT_EQ((*nodes)[1].CPUMilli, 3500);

  auto usage = listNodeMetrics(metrics);
  ASSERT_TRUE(usage) << usage.error().Message;
  ASSERT_EQ(usage->size(), 1u);
  EXPECT_EQ((*usage)[0].CPUMilli, 1500);  // base plus the running pod

  auto onNode = listPods(clientset, PodQuery{.NodeName = "worker-2"});
  ASSERT_TRUE(onNode);
  ASSERT_EQ(onNode->size(), 1u);
  EXPECT_TRUE((*onNode)[0].HostPath);
  EXPECT_EQ((*onNode)[0].Namespace, "logs");

  auto inShop = listPods(clientset, PodQuery{.Namespace = "shop"});
  ASSERT_TRUE(inShop);
  ASSERT_EQ(inShop->size(), 2u);
  EXPECT_EQ((*inShop)[0].Owners.size(), 1u);
  EXPECT_EQ((*inShop)[0].Owners[0].Kind, "ReplicaSet");
  EXPECT_EQ((*inShop)[0].Owners[0].UID, "rs-1");
  EXPECT_EQ((*inShop)[0].Phase, "Running");
  EXPECT_FALSE((*inShop)[0].HostPath);
  EXPECT_EQ((*inShop)[1].NodeName, "");

  auto seen = calls();
  EXPECT_EQ(seen, (std::vector<std::string>{"GET /api/v1/nodes", "GET /apis/metrics.k8s.io/v1beta1/nodes",
                                            "GET /api/v1/pods?fieldSelector=spec.nodeName%3Dworker-2",
                                            "GET /api/v1/namespaces/shop/pods"}));
  for (const auto& r : server->requests()) EXPECT_EQ(r.authorization, "Bearer sim-token");
}

TEST_F(ClusterClient, NodeReadModifyWriteKeepsTheObjectAndDetectsConflicts) {
  auto node = getNode(clientset, "worker-1");
  ASSERT_TRUE(node) << node.error().Message;
  EXPECT_FALSE(node->Unschedulable);
  ASSERT_TRUE(updateNode(clientset, *node, true));
  EXPECT_TRUE(cluster->node("worker-1")->unschedulable);
  // The PUT carried the whole object as read, only spec.unschedulable changed.
  auto put = server->requests().back();
  EXPECT_EQ(put.method, "PUT");
  EXPECT_NE(put.body.find("\"images\""), std::string::npos);
  EXPECT_NE(put.body.find("\"unschedulable\":true"), std::string::npos);
  // The same stale object again: its resourceVersion is old now.
  auto stale = updateNode(clientset, *node, false);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().HTTPStatus, 409);
  EXPECT_NE(stale.error().Message.find("the object has been modified"), std::string::npos);

  auto missing = getNode(clientset, "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message, "nodes \"x\" not found");
}

TEST_F(ClusterClient, DeleteSendsZeroGraceAndNothingElse) {
  ASSERT_TRUE(deletePod(clientset, "shop", "web-1"));
  auto del = server->requests().back();
  EXPECT_EQ(del.method + " " + del.target, "DELETE /api/v1/namespaces/shop/pods/web-1");
  EXPECT_EQ(del.body, R"({"kind":"DeleteOptions","apiVersion":"v1","gracePeriodSeconds":0})");
  auto again = deletePod(clientset, "shop", "web-1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message, "pods \"web-1\" not found");
}

namespace {

// What the RBAC role must grant for one request, read as the API server's authorizer reads it.
ApiCall callOf(const simcluster::Recorded& r) {
  std::vector<std::string> parts;
  std::string path = r.target.substr(0, r.target.find('?'));
  for (size_t i = 1; i <= path.size();) {
    size_t j = std::min(path.find('/', i), path.size());
    parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  ApiCall call;
  size_t at = parts[0] == "apis" ? 3 : 2;  // past /apis/GROUP/VERSION or /api/VERSION
  if (parts[0] == "apis") call.Group = parts[1];
  if (parts.size() > at + 1 && parts[at] == "namespaces") at += 2;
  call.Resource = parts.at(at);
  bool named = parts.size() > at + 1;
  bool watch = r.target.find("?watch=true") != std::string::npos || r.target.find("&watch=true") != std::string::npos;
  if (parts.size() > at + 2) call.Resource += "/" + parts[at + 2];  // a subresource
  call.Verb = r.method == "GET" ? (watch ? "watch" : named ? "get" : "list")
              : r.method == "PUT" ? "update"
              : r.method == "DELETE" ? "delete"
              : r.method == "POST" ? "create"
              : r.method == "PATCH" ? "patch"
                                   : r.method;
  return call;
}

}  // namespace

TEST_F(ClusterClient, EveryCallIsOneTheRoleGrants) {
  ASSERT_TRUE(listNodes(clientset));
  ASSERT_TRUE(listNodeMetrics(metrics));
  ASSERT_TRUE(listPods(clientset, PodQuery{.Namespace = "shop", .NodeName = "worker-1"}));
  auto node = getNode(clientset, "worker-1");
  ASSERT_TRUE(node);
  ASSERT_TRUE(updateNode(clientset, *node, true));
  ASSERT_TRUE(deletePod(clientset, "shop", "web-1"));
  // A version long gone: the watch ends at once with its 410.
  ASSERT_TRUE(watchAllPods(clientset, "1", 1, [](PodWatchEvent&& e) { return e.code != 410; }));
  ASSERT_TRUE(createKubeEvent(clientset,
                              KubeEvent{.Type = "Normal", .Reason = "Moved", .Action = "Move",
                                        .Regarding = {.Kind = "Pod", .APIVersion = "v1", .Namespace = "shop", .Name = "web-1"}},
                              EventReporter{.Instance = "test"}));
  // And those the guard rails bring.
  ASSERT_TRUE(evictPod(clientset, "logs", "ship-1", 0));
  ASSERT_TRUE(listPodMetrics(metrics, "shop"));
  ASSERT_TRUE(writeOverloadTaint(clientset, "worker-1", {.effect = preferNoSchedule, .marker = "evenkeel/test"}));
  ASSERT_TRUE(watchAllNodes(clientset, "1", 1, false, [](NodeWatchEvent&&) { return false; }));  // NODE_VIEW=watch
  auto sameCall = [](const ApiCall& a, const ApiCall& b) {
    return a.Verb == b.Verb && a.Group == b.Group && a.Resource == b.Resource;
  };
  std::vector<ApiCall> made;
  for (const auto& r : server->requests()) {
    made.push_back(callOf(r));
    EXPECT_TRUE(std::ranges::any_of(apiCalls(), [&](const ApiCall& c) { return sameCall(c, made.back()); }))
        << r.method << " " << r.target;
  }
  for (const auto& c : apiCalls()) {
    EXPECT_TRUE(std::ranges::any_of(made, [&](const ApiCall& m) { return sameCall(c, m); })) << c.Verb << " " << c.Resource;
  }
}

TEST_F(ClusterClient, ErrorsReadAsTheStandardClientWordsThem) {
  struct Case {
    Fault fault;
    std::string want;  // a part of the message
  } cases[] = {
      {{.pathPrefix = "/api/v1/nodes", .status = 503, .message = "the request has been made before all known HTTP paths have been installed"},
       "the request has been made before all known HTTP paths have been installed"},
      {{.pathPrefix = "/api/v1/nodes", .status = 503, .rawBody = "service unavailable\n"},
       "the server is currently unable to handle the request (get nodes)"},
      {{.pathPrefix = "/api/v1/nodes", .status = 404, .rawBody = "404 page not found\n"},
       "the server could not find the requested resource (get nodes)"},
      {{.pathPrefix = "/api/v1/nodes", .kind = Fault::Kind::Malformed}, "unable to decode the response body"},
      {{.pathPrefix = "/api/v1/nodes", .kind = Fault::Kind::Truncated}, "Get \"https://127.0.0.1:"},
      // A reused connection that dies before answering is tried once more; the fresh one dies too.
      {{.pathPrefix = "/api/v1/nodes", .kind = Fault::Kind::Drop, .times = 2}, "Get \"https://127.0.0.1:"},
  };
  for (auto& c : cases) {
    server->addFault(c.fault);
    auto r = listNodes(clientset);
    ASSERT_FALSE(r) << c.want;
    EXPECT_NE(r.error().Message.find(c.want), std::string::npos) << r.error().Message;
    EXPECT_TRUE(listNodes(clientset)) << "the next call works after " << c.want;
  }
}

TEST_F(ClusterClient, RetryAfterIsHonouredAndAStallIsCut) {
  server->addFault({.pathPrefix = "/api/v1/nodes", .status = 429, .rawBody = "Too many requests, please try again later.\n",
                    .retryAfter = 0, .times = 2});
  EXPECT_TRUE(listNodes(clientset));
  EXPECT_EQ(server->requests().size(), 3u);

  // The server would keep the connection silent for a minute; the stall limit cuts it first.
  server->addFault({.pathPrefix = "/api/v1/nodes", .kind = Fault::Kind::Stall, .delay = std::chrono::seconds(60)});
  auto stalled = listNodes(clientset);
  ASSERT_FALSE(stalled);
  EXPECT_NE(stalled.error().Message.find("too slow"), std::string::npos) << stalled.error().Message;
}

TEST_F(ClusterClient, AQuantityThatDoesNotParseFailsTheListingNamingIt) {
  cluster->mutate([](auto& nodes, auto&) { nodes["worker-1"].cpuUsageText = "12 cores"; });
  auto r = listNodeMetrics(metrics);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message.find("\"12 cores\""), std::string::npos) << r.error().Message;
  EXPECT_NE(r.error().Message.find("worker-1"), std::string::npos);
}

TEST_F(ClusterClient, TokenIsReReadWhenItsFileChanges) {
  ASSERT_TRUE(listNodes(clientset));
  server->setToken("rotated");
  auto refused = listNodes(clientset);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message, "Unauthorized");
  EXPECT_EQ(refused.error().HTTPStatus, 401);
  // The kubelet swaps the file atomically: a new file renamed over the old one.
  {
    std::ofstream(dir / "token.new") << "rotated\n";
  }
  std::filesystem::rename(dir / "token.new", dir / "token");
  ASSERT_TRUE(listNodes(clientset));
  EXPECT_EQ(server->requests().back().authorization, "Bearer rotated");
}

TEST_F(ClusterClient, ACertificateFromAnotherAuthorityIsRefusedBeforeAnyRequest) {
  auto other = dir / "other";
  std::filesystem::create_directories(other);
  simcluster::writeTestCertificates(other.string());
  std::filesystem::copy_file(dir / "token", other / "token");
  auto cfg = inClusterConfig(other.string());
  ASSERT_TRUE(cfg);
  auto cs = *newClientset(*cfg, transport);
  server->clearRequests();
  auto r = listNodes(cs);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message.find("certificate"), std::string::npos) << r.error().Message;
  EXPECT_TRUE(server->requests().empty());
}

TEST(InClusterConfig, OutsideAClusterAndMissingToken) {
  unsetenv("KUBERNETES_SERVICE_HOST");
  auto r = inClusterConfig("/nonexistent");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message,
            "unable to load in-cluster configuration, KUBERNETES_SERVICE_HOST and KUBERNETES_SERVICE_PORT must be defined");
  setenv("KUBERNETES_SERVICE_HOST", "fd00:10:96::1", 1);
  setenv("KUBERNETES_SERVICE_PORT", "443", 1);
  auto noToken = inClusterConfig("/nonexistent");
  ASSERT_FALSE(noToken);
  EXPECT_EQ(noToken.error().Message, "open /nonexistent/token: no such file or directory");
}

TEST(InClusterConfig, IPv6HostsAreBracketed) {
  auto d = std::filesystem::temp_directory_path() / ("evenkeel-v6-" + std::to_string(getpid()));
  std::filesystem::create_directories(d);
  std::ofstream(d / "token") << "  t0k3n \n";
  std::ofstream(d / "namespace") << " ops\n";
  setenv("KUBERNETES_SERVICE_HOST", "fd00:10:96::1", 1);
  setenv("KUBERNETES_SERVICE_PORT", "443", 1);
  LogCapture log;
  auto r = inClusterConfig(d.string());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->server, "https://[fd00:10:96::1]:443");
  EXPECT_EQ(r->token, "t0k3n");
  EXPECT_EQ(r->Namespace, "ops");
  EXPECT_TRUE(r->caFile.empty());  // no ca.crt: logged, and the system's roots verify
  ASSERT_EQ(log.all().size(), 1u);
  EXPECT_TRUE(log.all()[0].starts_with("Expected to load root CA config from"));
  std::filesystem::remove_all(d);
}

TEST_F(ClusterClient, ABurstOfConcurrentCallsLeavesOnlyAFewConnectionsBehind) {
  auto openDescriptors = [] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  ASSERT_TRUE(listNodes(clientset));
  const size_t before = openDescriptors();
  server->addFault({.pathPrefix = "/api/v1/nodes", .kind = Fault::Kind::Delay, .delay = std::chrono::milliseconds(200), .times = 24});
  std::vector<std::thread> burst;
  for (int i = 0; i < 24; ++i) burst.emplace_back([&] { EXPECT_TRUE(listNodes(clientset)); });
  for (auto& t : burst) t.join();
  // A kept connection is one socket (and this process holds the simulated side too): a few
  // connections are kept, not one per call of the burst.
  const size_t bound = before + 12;
  for (int i = 0; i < 300 && openDescriptors() >= bound; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LT(openDescriptors(), bound) << "24 calls at once";
}

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A TLS server on loopback with simcluster's certificate, for answers simcluster does not give:
// each connection reads one request head and gets `pieces` written one by one, then is closed.
class CannedServer {
 public:
  // `suites`, when given: TLS 1.2 with these cipher suites only.
  CannedServer(const std::filesystem::path& certDir, const std::string& address, std::vector<std::string> pieces,
               const char* suites = nullptr)
      : pieces(std::move(pieces)), acceptor(io, {asio::ip::make_address(address), 0}) {
    tls.use_certificate_chain_file((certDir / "server.crt").string());
    tls.use_private_key_file((certDir / "server.key").string(), asio::ssl::context::pem);
    if (suites) {
      SSL_CTX_set_max_proto_version(tls.native_handle(), TLS1_2_VERSION);
      SSL_CTX_set_cipher_list(tls.native_handle(), suites);
    }
    worker = std::thread([this] { serve(); });
  }
  ~CannedServer() {
    stopping = true;
    boost::system::error_code ec;
    tcp::socket poke(io);
    poke.connect(acceptor.local_endpoint(), ec);  // wakes the accept
    worker.join();
  }
  unsigned short port() const { return acceptor.local_endpoint().port(); }
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex);
    return seen;
  }

 private:
  void serve() {
    for (int i = 0; i < 8 && !stopping; ++i) {
      boost::system::error_code ec;
      tcp::socket s(io);
      acceptor.accept(s, ec);
      if (ec || stopping) return;
      asio::ssl::stream<tcp::socket> stream(std::move(s), tls);
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (ec) continue;
      std::string head;
      asio::read_until(stream, asio::dynamic_buffer(head), "\r\n\r\n", ec);
      {
        std::lock_guard lock(mutex);
        seen.push_back(head);
      }
      for (const auto& p : pieces)
        if (!ec) asio::write(stream, asio::buffer(p), ec);
      stream.lowest_layer().shutdown(tcp::socket::shutdown_send, ec);
    }
  }
  std::vector<std::string> pieces;
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor;
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  std::vector<std::string> seen;
  std::thread worker;
};

std::string gzipped(std::string_view data) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

TEST_F(ClusterClient, AGzipAnswerIsInflatedAcrossChunksAndTheLimitCountsInflatedBytes) {
  std::string body = R"({"kind":"NodeList","items":[)";
  for (int i = 0; i < 3000; ++i) body += fmt::format(R"({{"metadata":{{"name":"node-{}"}}}},)", i);
  body.back() = ']';
  body += "}";
  const std::string packed = gzipped(body);
  // Chunks of 1000 encoded bytes, each written in two pieces cut inside the chunk.
  std::vector<std::string> pieces{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n"
                                  "Transfer-Encoding: chunked\r\n\r\n"};
  for (size_t at = 0; at < packed.size(); at += 1000) {
    std::string chunk = fmt::format("{:x}\r\n", std::min<size_t>(1000, packed.size() - at)) + packed.substr(at, 1000) + "\r\n";
    pieces.push_back(chunk.substr(0, 7));
    pieces.push_back(chunk.substr(7));
  }
  pieces.push_back("0\r\n\r\n");
  CannedServer canned(dir, "127.0.0.1", pieces);
  InClusterConfig cfg = config;
  cfg.server = "https://127.0.0.1:" + std::to_string(canned.port());
  auto t = newTransport(cfg, transport);

  std::string got;
  auto collect = [&](std::string_view piece) -> Result<void> {
    got.append(piece);
    return {};
  };
  ASSERT_TRUE(perform(*t, ApiRequest{.path = "/api/v1/nodes", .maxBodyBytes = body.size()}, collect));
  EXPECT_EQ(got, body);
  ASSERT_EQ(canned.heads().size(), 1u);
  EXPECT_NE(canned.heads()[0].find("\r\nAccept-Encoding: gzip\r\n"), std::string::npos) << canned.heads()[0];

  // The limit is on what the answer inflates to, not on the bytes on the wire.
  const uint64_t limit = body.size() - 1;
  ASSERT_LT(packed.size(), limit);
  LogCapture log;
  got.clear();
  auto cut = perform(*t, ApiRequest{.path = "/api/v1/nodes", .maxBodyBytes = limit}, collect);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().Message, fmt::format("the answer is longer than {} bytes", limit));
  EXPECT_EQ(log.count(fmt::format("Cut the answer to GET /api/v1/nodes: the answer is longer than {} bytes", limit)), 1u);
}

// The standard client reads a host name from subjectAltNames only, and offers TLS 1.2 suites
// with forward secrecy only.
TEST_F(ClusterClient, ACertificateNamedInItsCNAloneAndRSAKeyExchangeAreRefused) {
  struct Case {
    const char* name;
    simcluster::ServerCertShape cert;
    const char* suites;   // the server's TLS 1.2 suites; any version and suite when null
    std::string failure;  // a part of the error, empty when the call succeeds
  } cases[] = {
      {"commonNameOnly", {.commonName = "localhost", .subjectAltNames = false}, nullptr,
       "tls: failed to verify certificate: x509: certificate relies on legacy Common Name field, use SANs instead"},
      {"otherCommonNameOnly", {.commonName = "api.example.test", .subjectAltNames = false}, nullptr,
       "x509: certificate is not valid for localhost"},
      {"subjectAltNames", {}, nullptr, ""},
      {"staticRsaOnly", {.rsaKey = true}, "AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA", "tls: "},
      {"ecdheRsa", {.rsaKey = true}, "ECDHE-RSA-AES128-GCM-SHA256", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto odd = dir / c.name;
    std::filesystem::create_directories(odd);
    simcluster::writeTestCertificates(odd.string(), c.cert);
    std::filesystem::copy_file(dir / "token", odd / "token");
    CannedServer canned(odd, "127.0.0.1", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"}, c.suites);
    auto cfg = inClusterConfig(odd.string());
    ASSERT_TRUE(cfg);
    cfg->server = "https://localhost:" + std::to_string(canned.port());
    auto r = perform(*newTransport(*cfg, transport), ApiRequest{.path = "/x"}, [](std::string_view) -> Result<void> { return {}; });
    if (c.failure.empty()) {
      EXPECT_TRUE(r) << r.error().Message;
      EXPECT_EQ(canned.heads().size(), 1u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().Message.find(c.failure), std::string::npos) << r.error().Message;
      EXPECT_TRUE(canned.heads().empty());
    }
  }
}

namespace {

// An HTTP proxy on loopback that tunnels every CONNECT to one backend port, whatever host it
// names, and remembers what it was asked. With `required` set, only that Proxy-Authorization is let through.
class ConnectProxy {
 public:
  // `established`: the answer that opens the tunnel.
  ConnectProxy(unsigned short backend, std::string required,
               std::string established = "HTTP/1.1 200 Connection established\r\n\r\n")
      : backend(backend), required(std::move(required)), established(std::move(established)) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener, 8) != 0) throw std::runtime_error("proxy");
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    acceptor = std::thread([this] {
      for (int i = 0; i < 8; ++i) {
        int c = ::accept(listener, nullptr, nullptr);
        if (c < 0) return;
        std::lock_guard lock(mutex);
        tunnels.emplace_back([this, c] { serve(c); });
      }
    });
  }
  ~ConnectProxy() {
    ::shutdown(listener, SHUT_RDWR);
    acceptor.join();
    ::close(listener);
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    for (auto& t : tunnels) t.join();
  }
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex);
    return heads;
  }
  unsigned short port = 0;

 private:
  void serve(int client) {
    std::string head;
    char buf[16384];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) return (void)::close(client);
      head.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard lock(mutex);
      heads.push_back(head);
    }
    if (!required.empty() && head.find("\r\nProxy-Authorization: " + required + "\r\n") == std::string::npos) {
      std::string_view no = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\nContent-Length: 0\r\n\r\n";
      ::send(client, no.data(), no.size(), MSG_NOSIGNAL);
      return (void)::close(client);
    }
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(backend);
    if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      ::send(client, established.data(), established.size(), MSG_NOSIGNAL);
      // Relays both ways until either side closes, or the proxy stops.
      for (;;) {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(p, 2, 100) < 0) break;
        {
          std::lock_guard lock(mutex);
          if (stopping) break;
        }
        bool closed = false;
        for (int i = 0; i < 2 && !closed; ++i) {
          if (!p[i].revents) continue;
          ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
          closed = n <= 0 || ::send(p[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n;
        }
        if (closed) break;
      }
    }
    ::close(server);
    ::close(client);
  }
  unsigned short backend;
  std::string required;
  std::string established;
  int listener = -1;
  mutable std::mutex mutex;
  bool stopping = false;
  std::vector<std::string> heads;
  std::thread acceptor;
  std::vector<std::thread> tunnels;
};

}  // namespace

TEST_F(ClusterClient, AProxyFromTheEnvironmentTunnelsTheCallAndTheServersNameIsStillChecked) {
  static constexpr const char* proxyVars[] = {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"};
  const std::string sim = std::to_string(server->port());
  struct Case {
    const char* name;
    std::string proxyUrl;    // the variable's value, "@" put where the proxy's address goes
    std::string noProxy;
    std::string host;        // the server's host as configured
    std::string required;    // the Proxy-Authorization the proxy insists on, if any
    bool tunnelled;
    std::string failure;     // a part of the error, empty when the call succeeds
    std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  } cases[] = {
      {"plain", "http://@", "", "127.0.0.1", "", true, ""},
      {"credentials", "user:p%40ss@@", "", "127.0.0.1", "Basic dXNlcjpwQHNz", true, ""},
      {"noCredentials", "http://@", "", "127.0.0.1", "Basic dXNlcjpwQHNz", true, "407 Proxy Authentication Required"},
      {"exempt", "http://@", "example.com, 127.0.0.0/8", "127.0.0.1", "", false, ""},
      {"exemptAtItsPort", "http://@", "127.0.0.1:" + sim, "127.0.0.1", "", false, ""},
      {"exemptAtAnotherPort", "http://@", "127.0.0.1:1,localhost:1", "127.0.0.1", "", true, ""},
      {"anotherTwoHundredIsNoTunnel", "http://@", "", "127.0.0.1", "", true, "204 No Content",
       "HTTP/1.1 204 No Content\r\n\r\n"},
      {"nameAndSni", "http://@", "example.com", "localhost", "", true, ""},
      {"wrongName", "http://@", "", "api.example.test", "", true, "x509: certificate is not valid for api.example.test"},
      {"wrongAddress", "http://@", "", "127.0.0.2", "", true, "x509: certificate is not valid for 127.0.0.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectProxy proxy(server->port(), c.required, c.established);
    std::string url = c.proxyUrl;
    url.replace(url.rfind('@'), 1, "127.0.0.1:" + std::to_string(proxy.port));
    ScopedEnv env(proxyVars, {{c.name[0] == 'c' ? "HTTPS_PROXY" : "https_proxy", url.c_str()}, {"NO_PROXY", c.noProxy.c_str()}});
    InClusterConfig cfg = config;
    cfg.server = "https://" + c.host + ":" + sim;
    auto cs = *newClientset(cfg, transport);
    server->clearRequests();
    auto r = listNodes(cs);
    if (c.failure.empty()) {
      ASSERT_TRUE(r) << r.error().Message;
      EXPECT_EQ(server->requests().size(), 1u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().Message.find(c.failure), std::string::npos) << r.error().Message;
      EXPECT_TRUE(server->requests().empty());
    }
    auto asked = proxy.asked();
    ASSERT_EQ(asked.size(), c.tunnelled ? 1u : 0u);
    if (c.tunnelled) {
      EXPECT_TRUE(asked[0].starts_with("CONNECT " + c.host + ":" + sim + " HTTP/1.1\r\n")) << asked[0];
    }
  }
}

TEST_F(ClusterClient, AnswersAreReadAsHttpOneOneFramesThem) {
  auto processing = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "HTTP/1.1 102 Processing\r\n\r\n";
    return s;
  };
  struct Case {
    const char* name;
    std::string answer;
    std::string body;     // what the sink gets when the call succeeds
    std::string failure;  // a part of the error, empty when the call succeeds
  } cases[] = {
      {"interimAnswerSkipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", "{}", ""},
      {"fiveInterimAnswersSkipped", processing(5) + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", "{}", ""},
      {"aSixthInterimAnswerFails", processing(6) + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", "",
       "net/http: too many 1xx informational responses"},
      {"bodyToTheEnd", "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n{\"a\":1}", "{\"a\":1}", ""},
      {"headerTooLong", "HTTP/1.1 200 OK\r\nX-Filler: " + std::string(70000, 'a') + "\r\nContent-Length: 2\r\n\r\n{}", "",
       "server response headers exceeded 65536 bytes"},
      {"corruptGzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 12\r\n\r\nnot gzip at all", "",
       "gzip: invalid data"},
      {"cutGzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 8\r\n\r\n" + gzipped("{\"items\":[]}").substr(0, 8), "",
       "unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CannedServer canned(dir, "127.0.0.1", {c.answer});
    InClusterConfig cfg = config;
    cfg.server = "https://127.0.0.1:" + std::to_string(canned.port());
    auto t = newTransport(cfg, transport);
    std::string got;
    auto r = perform(*t, ApiRequest{.path = "/x"}, [&](std::string_view piece) -> Result<void> {
      got.append(piece);
      return {};
    });
    if (c.failure.empty()) {
      ASSERT_TRUE(r) << r.error().Message;
      EXPECT_EQ(got, c.body);
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().Message.find(c.failure), std::string::npos) << r.error().Message;
      EXPECT_TRUE(r.error().Message.starts_with("Get \"" + cfg.server + "/x\": ")) << r.error().Message;
    }
  }
}
