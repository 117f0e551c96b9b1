#include "cluster/transport.hpp"

#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <sys/stat.h>

#include <mutex>
#include <thread>
#include <vector>

#include "cluster/api_error.hpp"
#include "cluster/exchange.hpp"
#include "cluster/last_call.hpp"
#include "cluster/retry_policy.hpp"
#include "cluster/proxy_env.hpp"
#include "cluster/tls_connection.hpp"
#include "log.hpp"
#include "metrics/service_metrics.hpp"

namespace evenkeel {

namespace {

struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  off_t size = -1;
  bool operator==(const FileStamp& o) const {
    return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           size == o.size;
  }
};

std::optional<FileStamp> stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_mtim, st.st_size};
}

// The Kubernetes verb of a request, for the metrics: lists and gets share the method, and so do
// watches, which the request names (a watch lasts its timeout: timed as a list, it would read as
// a list that takes minutes).
std::string_view kubeVerb(const ApiRequest& req) {
  if (req.verb == "watch") return "watch";
  std::string_view m = req.method;
  if (m == "GET") return req.name.empty() ? "list" : "get";
  if (m == "PUT") return "update";
  if (m == "POST") return "create";
  if (m == "PATCH") return "patch";
  if (m == "DELETE") return "delete";
  return m;
}

// The server URL's authority as written ("host:port", brackets kept; the Host header), and its
// host (no brackets) and port apart.
struct Authority {
  std::string text;
  std::string host;
  std::string port;
};

Result<Authority> authorityOf(const std::string& server) {
  auto u = boost::urls::parse_uri(server);
  if (!u || !u->has_authority() || u->encoded_host().empty())
    return fail("parse \"" + server + "\": invalid URI for request");
  std::string port = u->has_port() && !u->port().empty() ? std::string(u->port()) : "443";
  return Authority{std::string(u->encoded_host_and_port()), u->host_address(), port};
}

}  // namespace

inline constexpr size_t maxIdleHandles = 4;

class Transport {
 public:
  Transport(const InClusterConfig& cfg, TransportOptions o) : config(cfg), options(o) {
    token = cfg.token;
    if (auto a = authorityOf(cfg.server)) authority = std::move(*a);
    else setupError = a.error();
    stamp = stampOf(cfg.tokenFile);
    endpoint.host = authority.host;
    endpoint.port = authority.port;
    endpoint.keepalive = o.keepalive;
    // Set up once; a failure here is every call's error, as it would be the first call's.
    auto ctx = newTlsContext(cfg.caFile);
    if (ctx) tls = std::move(*ctx);
    else if (!setupError) setupError = ctx.error();
    auto proxy = proxyFromEnvironment(authority.host, authority.port);
    if (proxy) endpoint.proxy = std::move(*proxy);
    else if (!setupError) setupError = proxy.error();
  }

  // An idle connection the server has not closed meanwhile, or none.
  std::unique_ptr<TlsConnection> take() {
    for (;;) {
      std::unique_ptr<TlsConnection> c;
      {
        std::lock_guard lock(poolMutex);
        if (idle.empty()) return nullptr;
        c = std::move(idle.back());
        idle.pop_back();
      }
      if (c->idleAndOpen()) return c;
    }
  }
  // A burst of concurrent calls leaves more connections than the steady state needs (the pass
  // and the web's worker pool); each holds a socket and its TLS state, so the extra ones go.
  void give(std::unique_ptr<TlsConnection> c) {
    std::lock_guard lock(poolMutex);
    if (idle.size() < maxIdleHandles) idle.push_back(std::move(c));
  }
  Result<std::unique_ptr<TlsConnection>> open(Clock::time_point deadline) {
    return TlsConnection::open(tls.get(), endpoint, std::min(deadline, Clock::now() + options.connectTimeout));
  }

  // The current token; re-read when the file's identity or time changed (kubelet swaps it).
  std::string currentToken() {
    std::lock_guard lock(tokenMutex);
    auto now = stampOf(config.tokenFile);
    if (now && (!stamp || !(*now == *stamp))) {
      auto fresh = readTokenFile(config.tokenFile);
      if (fresh) {
        token = std::move(*fresh);
        stamp = now;
      } else {
        logJoin("Unable to rotate token:", fresh.error());
        stamp = now;  // one line per change of the file, not one per request
      }
    }
    return token;
  }

  const InClusterConfig config;
  const TransportOptions options;
  Authority authority;
  std::optional<Error> setupError;

 private:
  std::shared_ptr<SSL_CTX> tls;
  Endpoint endpoint;
  std::mutex poolMutex;
  std::vector<std::unique_ptr<TlsConnection>> idle;
  std::mutex tokenMutex;
  std::string token;
  std::optional<FileStamp> stamp;
};

std::shared_ptr<Transport> newTransport(const InClusterConfig& cfg, TransportOptions options) {
  return std::make_shared<Transport>(cfg, options);
}

namespace {

std::string requestText(Transport& t, const ApiRequest& req) {
  std::string head = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\nAccept: application/json\r\nAuthorization: Bearer {}\r\n"
                                 "User-Agent: evenkeel\r\nAccept-Encoding: gzip\r\n",
                                 req.method, req.path, t.authority.text, t.currentToken());
  std::string_view m = req.method;
  if (!req.body.empty()) {
    head += fmt::format("Content-Type: {}\r\nContent-Length: {}\r\n", req.contentType, req.body.size());
  } else if (m == "POST" || m == "PUT" || m == "PATCH") {
    head += "Content-Length: 0\r\n";
  }
  head += "\r\n";
  head += req.body;
  return head;
}

// One try: the request on an idle connection, or on a fresh one when there is none or the idle
// one turns out closed before any byte of an answer (and the request may go out again then).
struct Try {
  Attempt outcome;
  bool dialFailed = false;
};

Try tryOnce(Transport& t, const ApiRequest& req, Exchange& ex, Clock::time_point deadline) {
  Try tr;
  if (t.setupError) {
    tr.outcome.cause = t.setupError->Message;
    tr.dialFailed = true;
    return tr;
  }
  auto nextTick = Clock::now() + std::chrono::seconds(1);
  const std::string request = requestText(t, req);
  auto c = t.take();
  bool reused = c != nullptr;
  for (;;) {
    if (!c) {
      auto fresh = t.open(deadline);
      if (!fresh) {
        tr.outcome = Attempt{.cause = fresh.error().Message};
        tr.dialFailed = true;
        return tr;
      }
      c = std::move(*fresh);
    }
    tr.outcome = exchangeOn(*c, ex, request, deadline, nextTick);
    const Attempt& o = tr.outcome;
    if (!o.complete && reused && !o.answerBytes && !o.timedOut && !o.stopped && resendableOnStaleConnection(req)) {
      c.reset();
      reused = false;
      continue;
    }
    break;
  }
  // A connection whose exchange failed may be broken; don't reuse it.
  if (tr.outcome.complete && tr.outcome.reusable) t.give(std::move(c));
  return tr;
}

}  // namespace

namespace {

Result<void> performWithRetries(Transport& t, const ApiRequest& req, const BodySink& sink) {
  const std::string url = t.config.server + req.path;
  int sends = 0;
  std::chrono::milliseconds waited{0};
  for (int tries = 0;; ++tries) {
    Exchange ex{.sink = &sink, .req = &req, .url = &url, .windowStart = Clock::now(),
                .stallBytes = t.options.stallBytes, .stallLimit = t.options.stallLimit};
    const auto sent = Clock::now();
    // A limit past the clock's end is no limit (adding it would overflow).
    const bool bounded = req.timeout && *req.timeout < std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           Clock::time_point::max() - sent - std::chrono::hours(1));
    const Try tr = tryOnce(t, req, ex, bounded ? sent + *req.timeout : Clock::time_point::max());
    const Attempt& outcome = tr.outcome;
    metrics::recordApiRequest(kubeVerb(req), req.resource, outcome.complete || ex.sinkError ? static_cast<int>(ex.status) : 0,
                              Clock::now() - sent);
    sends += std::max(ex.sends, 1);
    if (ex.sinkError) return std::unexpected(*ex.sinkError);

    const TryOutcome seen{.answered = outcome.complete,
                          .unanswered = ex.status == 0 && !tr.dialFailed && !outcome.timedOut,
                          .status = ex.status,
                          .retryAfter = ex.retryAfter,
                          .errorBody = ex.errorBody,
                          .tries = tries,
                          .sends = sends};
    const Decision d = nextStep(req, t.options, seen, waited);
    switch (d.next) {
      case Next::Succeed:
        return {};
      case Next::Fail:
        if (!outcome.complete) return std::unexpected(callFailure(req, url, outcome.cause));
        return std::unexpected(apiError(static_cast<int>(ex.status), ex.errorBody, req.verb, req.resource, req.name));
      case Next::SendAgain:
        logf("Sending {} {} again: {}", req.method, req.path, outcome.cause);
        metrics::recordApiRetry(kubeVerb(req), req.resource);
        continue;
      case Next::Wait:
        if (d.logWait) {
          logf("Retrying {} {} in {} ms: the API server answered {} with Retry-After {}", req.method, req.path,
               d.wait.count(), ex.status, *ex.retryAfter);
        }
        waited += d.wait;
        metrics::recordApiRetry(kubeVerb(req), req.resource);
        std::this_thread::sleep_for(d.wait);
        continue;
    }
  }
}

}  // namespace

// The page's "last call" is noted here, where every call ends, whatever its path took.
Result<void> perform(Transport& t, const ApiRequest& req, const BodySink& sink) {
  auto r = performWithRetries(t, req, sink);
  noteApiCall(kubeVerb(req), req.resource, r ? nullptr : &r.error());
  return r;
}

void logCut(const ApiRequest& req, std::string_view why) { logf("Cut the answer to {} {}: {}", req.method, req.path, why); }

}  // namespace evenkeel
