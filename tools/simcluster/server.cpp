#include "simcluster/server.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <random>
#include <fstream>
#include <set>
#include <system_error>
#include <thread>

#include "events/json_writer.hpp"
#include "web/clean_path.hpp"

namespace simcluster {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using evenkeel::jsonString;

struct Server::Impl {
  Impl(std::shared_ptr<Cluster> c, std::string dir, std::string tok)
      : cluster(std::move(c)), certDir(std::move(dir)), sslContext(ssl::context::tls_server), acceptor(io), token(std::move(tok)) {}

  std::shared_ptr<Cluster> cluster;
  std::string certDir;
  asio::io_context io;
  ssl::context sslContext;
  tcp::acceptor acceptor;
  std::thread acceptThread;
  std::atomic<bool> stopping{false};
  std::atomic<int> active{0};
  std::set<int> openFds;  // under mutex: connections to cut when the server stops

  mutable std::mutex mutex;
  std::string token;
  std::vector<Fault> faults;
  std::vector<Recorded> recorded;
  double randomShare = 0;
  std::mt19937_64 random;
  std::map<std::string, int> randomCounts;

  // With the lock held.
  std::optional<Fault> randomFault(std::string_view method) {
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
    randomCounts[c->name]++;
    return c->fault;
  }

  std::optional<Fault> takeFault(std::string_view method, std::string_view path) {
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
};

namespace {

std::string statusBody(int code, std::string_view reason, std::string_view message, std::string_view detailsJson = "") {
  std::string details = detailsJson.empty() ? "" : fmt::format(",\"details\":{}", detailsJson);
  return fmt::format(R"({{"kind":"Status","apiVersion":"v1","metadata":{{}},"status":"Failure","message":{},"reason":{}{},"code":{}}})",
                     jsonString(message), jsonString(reason), details, code);
}


// A query value as Go's parser reads it: '+' is a blank, then percent escapes.
std::optional<std::string> decodeQueryValue(std::string_view v) {
  std::string plus(v);
  std::replace(plus.begin(), plus.end(), '+', ' ');
  return evenkeel::percentDecode(plus);
}

std::vector<std::string> splitPath(std::string_view p) {
  std::vector<std::string> parts;
  size_t i = 1;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view raw = p.substr(i, j - i);
    parts.push_back(evenkeel::percentDecode(raw).value_or(std::string(raw)));
    i = j + 1;
  }
  return parts;
}

struct Answer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  int retryAfter = -1;
  std::shared_ptr<const std::string> shared;  // a pre-rendered body, sent without a copy
};

Answer notFound(std::string_view kind, std::string_view name) {
  return {404, statusBody(404, "NotFound", fmt::format("{} \"{}\" not found", kind, name),
                          fmt::format(R"({{"name":{},"kind":{}}})", jsonString(name), jsonString(kind)))};
}

Answer apiAnswer(Cluster& c, std::string_view method, std::string_view path, std::string_view query,
                 const std::string& body) {
  auto parts = splitPath(path);
  auto is = [&](std::initializer_list<std::string_view> want) {
    if (parts.size() != want.size()) return false;
    size_t i = 0;
    for (auto w : want) {
      if (w != "*" && parts[i] != w) return false;
      ++i;
    }
    return true;
  };
  if (method == "GET" && is({"api", "v1", "nodes"})) return {.shared = c.nodeListBytes()};
  if (method == "GET" && is({"api", "v1", "nodes", "*"})) {
    auto n = c.nodeJson(parts[3]);
    return n ? Answer{200, *n} : notFound("nodes", parts[3]);
  }
  if (method == "PUT" && is({"api", "v1", "nodes", "*"})) {
    std::string out;
    switch (c.updateNode(parts[3], body, out)) {
      case Cluster::UpdateResult::Ok: return {200, out};
      case Cluster::UpdateResult::NotFound: return notFound("nodes", parts[3]);
      case Cluster::UpdateResult::BadBody: return {400, statusBody(400, "BadRequest", "the body of the request was in an unknown format")};
      case Cluster::UpdateResult::Conflict:
        return {409, statusBody(409, "Conflict",
                                fmt::format("Operation cannot be fulfilled on nodes \"{}\": the object has been modified; please "
                                            "apply your changes to the latest version and try again",
                                            parts[3]),
                                fmt::format(R"({{"name":{},"kind":"nodes"}})", jsonString(parts[3])))};
    }
  }
  if (method == "GET" && (is({"api", "v1", "pods"}) || is({"api", "v1", "namespaces", "*", "pods"}))) {
    std::string ns = parts.size() == 5 ? parts[3] : "";
    std::string nodeName;
    size_t i = 0;
    while (i < query.size()) {
      size_t amp = query.find('&', i);
      if (amp == std::string_view::npos) amp = query.size();
      std::string_view kv = query.substr(i, amp - i);
      if (kv.starts_with("fieldSelector=")) {
        auto decoded = decodeQueryValue(kv.substr(14));
        if (!decoded) return {400, statusBody(400, "BadRequest", "invalid fieldSelector")};
        std::string sel = *decoded;
        if (sel.starts_with("spec.nodeName=")) {
          nodeName = sel.substr(14);
        } else if (!sel.empty()) {
          std::string field = sel.substr(0, sel.find_first_of("=!"));
          return {400, statusBody(400, "BadRequest", fmt::format("field label not supported: {}", field))};
        }
      }
      i = amp + 1;
    }
    return {.shared = c.podListBytes(ns, nodeName)};
  }
  if (method == "DELETE" && is({"api", "v1", "namespaces", "*", "pods", "*"})) {
    auto gone = c.deletePod(parts[3], parts[5]);
    return gone ? Answer{200, *gone} : notFound("pods", parts[5]);
  }
  if (method == "GET" && is({"apis", "metrics.k8s.io", "v1beta1", "nodes"})) return {.shared = c.nodeMetricsListBytes()};
  return {404, statusBody(404, "NotFound", "the server could not find the requested resource")};
}

using Stream = beast::ssl_stream<beast::tcp_stream>;

// The body of an answer, wherever it is kept.
std::string_view bodyOf(const Answer& a) { return a.shared ? std::string_view(*a.shared) : std::string_view(a.body); }

void writeAnswer(Stream& s, const Answer& a, unsigned version, bool keepAlive, beast::error_code& ec) {
  std::string_view body = bodyOf(a);
  http::response<http::span_body<const char>> res{static_cast<http::status>(a.status), version};
  res.set(http::field::content_type, a.contentType);
  res.set(http::field::cache_control, "no-cache, private");
  if (a.retryAfter >= 0) res.set(http::field::retry_after, std::to_string(a.retryAfter));
  res.keep_alive(keepAlive);
  res.body() = {body.data(), body.size()};
  res.prepare_payload();
  http::write(s, res, ec);
}

// Sleeps, but wakes early when the server stops, so no connection thread outlives it.
void pauseFor(Server::Impl* impl, std::chrono::milliseconds pause) {
  auto end = std::chrono::steady_clock::now() + pause;
  while (!impl->stopping && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Writes headers that promise `full` and then only part of it.
void writePartial(Server::Impl* impl, Stream& s, std::string_view full, unsigned version, std::chrono::milliseconds pause) {
  std::string head = fmt::format("HTTP/{}.{} 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n",
                                 version / 10, version % 10, full.size());
  beast::error_code ec;
  asio::write(s, asio::buffer(head), ec);
  asio::write(s, asio::buffer(full.data(), full.size() / 2), ec);
  pauseFor(impl, pause);
}

// The caller counts the connection in `active` and out again once `sock` is destroyed: the
// socket and the stream built on it use the server's io_context until then.
void serveConnection(Server::Impl* impl, tcp::socket& sock) {
  int fd = sock.native_handle();
  {
    std::lock_guard lock(impl->mutex);
    impl->openFds.insert(fd);
  }
  Stream stream(std::move(sock), impl->sslContext);
  beast::error_code ec;
  stream.handshake(ssl::stream_base::server, ec);
  beast::flat_buffer buffer;
  bool reset = false;  // end with RST (a Reset fault) rather than an orderly close
  while (!ec && !impl->stopping) {
    http::request<http::string_body> req;
    http::read(stream, buffer, req, ec);
    if (ec) break;
    std::string target(req.target());
    size_t q = target.find('?');
    std::string path = target.substr(0, q);
    std::string query = q == std::string::npos ? "" : target.substr(q + 1);
    std::string method(req.method_string());
    std::string auth(req[http::field::authorization]);
    std::string expected;
    {
      std::lock_guard lock(impl->mutex);
      impl->recorded.push_back({method, target, req.body(), auth});
      expected = "Bearer " + impl->token;
    }
    bool keep = req.keep_alive();
    if (auth != expected) {
      writeAnswer(stream, {401, statusBody(401, "Unauthorized", "Unauthorized")}, req.version(), keep, ec);
      continue;
    }
    auto fault = impl->takeFault(method, path);
    if (fault) {
      using K = Fault::Kind;
      if (fault->kind == K::Delay) {
        pauseFor(impl, fault->delay);
      } else if (fault->kind == K::Status) {
        Answer a{fault->status, fault->rawBody.empty() ? statusBody(fault->status, fault->reason, fault->message) : fault->rawBody,
                 fault->rawBody.empty() ? "application/json" : "text/plain; charset=utf-8", fault->retryAfter};
        writeAnswer(stream, a, req.version(), keep, ec);
        continue;
      } else if (fault->kind == K::Malformed) {
        // The call takes effect as a 200 says it did; only the answer is garbled.
        (void)apiAnswer(*impl->cluster, method, path, query, req.body());
        writeAnswer(stream, {200, R"({"kind":"List","items":[{"metadata":{"name":)"}, req.version(), keep, ec);
        continue;
      } else if (fault->kind == K::Drop) {
        break;
      } else if (fault->kind == K::BadTLS) {
        static const char junk[] = "HTTP/1.1 200 OK\r\n\r\nnot a TLS record";
        asio::write(beast::get_lowest_layer(stream).socket(), asio::buffer(junk, sizeof junk - 1), ec);
        break;
      } else {  // Truncated, Stall, Reset
        Answer a = apiAnswer(*impl->cluster, method, path, query, req.body());
        writePartial(impl, stream, bodyOf(a), req.version(), fault->kind == K::Stall ? fault->delay : std::chrono::milliseconds(0));
        reset = fault->kind == K::Reset;
        break;
      }
    }
    writeAnswer(stream, apiAnswer(*impl->cluster, method, path, query, req.body()), req.version(), keep, ec);
    if (!keep) break;
  }
  if (reset) {
    linger hard{1, 0};  // closing with a zero linger sends RST instead of FIN
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  } else {
    // Close the sending side first and let the client read what was sent: closing with unread
    // input would reset the connection and could destroy the bytes still in flight.
    auto& raw = beast::get_lowest_layer(stream).socket();
    raw.shutdown(tcp::socket::shutdown_send, ec);
    timeval tv{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
  }
  {
    std::lock_guard lock(impl->mutex);
    impl->openFds.erase(fd);
  }
  beast::get_lowest_layer(stream).socket().close(ec);
}

}  // namespace

Server::Server(std::shared_ptr<Cluster> cluster, const std::string& certDir, unsigned short port, std::string token)
    : state(cluster), impl(std::make_unique<Impl>(cluster, certDir, token)) {
  CertFiles files = writeTestCertificates(certDir);
  {
    std::ofstream(certDir + "/token") << token << "\n";
  }
  impl->sslContext.use_certificate_chain_file(files.serverCert);
  impl->sslContext.use_private_key_file(files.serverKey, ssl::context::pem);
  tcp::endpoint ep{asio::ip::make_address("127.0.0.1"), port};
  impl->acceptor.open(ep.protocol());
  impl->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl->acceptor.bind(ep);
  impl->acceptor.listen();
  impl->acceptThread = std::thread([i = impl.get()] {
    while (!i->stopping) {
      beast::error_code ec;
      tcp::socket sock(i->io);
      i->acceptor.accept(sock, ec);
      if (ec) {
        if (i->stopping) return;
        continue;
      }
      sock.set_option(tcp::no_delay(true), ec);  // answers go out as head and body: no Nagle wait between them
      // Counted before its thread starts, so that a stopping server waits for it.
      i->active++;
      try {
        std::thread([i, conn = std::make_unique<tcp::socket>(std::move(sock))]() mutable {
          serveConnection(i, *conn);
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
  impl->stopping = true;
  beast::error_code ec;
  // Wake the blocked accept and let its thread end before the acceptor is closed under it.
  ::shutdown(impl->acceptor.native_handle(), SHUT_RDWR);
  impl->acceptThread.join();
  impl->acceptor.close(ec);
  // Cut idle keep-alive connections and wait until every connection thread is done with the
  // io_context and the cluster. Cutting its descriptor ends every blocking call a thread makes.
  while (impl->active > 0) {
    {
      std::lock_guard lock(impl->mutex);
      for (int fd : impl->openFds) ::shutdown(fd, SHUT_RDWR);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

unsigned short Server::port() const { return impl->acceptor.local_endpoint().port(); }
const std::string& Server::certDir() const { return impl->certDir; }

void Server::setToken(std::string token) {
  std::lock_guard lock(impl->mutex);
  impl->token = std::move(token);
}

void Server::addFault(Fault f) {
  std::lock_guard lock(impl->mutex);
  impl->faults.push_back(std::move(f));
}

void Server::clearFaults() {
  std::lock_guard lock(impl->mutex);
  impl->faults.clear();
}

void Server::setRandomFaults(double share, unsigned seed) {
  std::lock_guard lock(impl->mutex);
  impl->randomShare = share;
  impl->random.seed(seed);
}

std::map<std::string, int> Server::randomFaultCounts() const {
  std::lock_guard lock(impl->mutex);
  return impl->randomCounts;
}

std::vector<Recorded> Server::requests() const {
  std::lock_guard lock(impl->mutex);
  return impl->recorded;
}

void Server::clearRequests() {
  std::lock_guard lock(impl->mutex);
  impl->recorded.clear();
}

}  // namespace simcluster
