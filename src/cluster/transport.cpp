#include "cluster/transport.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <mutex>
#include <thread>
#include <vector>

#include "cluster/api_error.hpp"
#include "cluster/http_answer.hpp"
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

// "GET" as "Get": transport failures read as the standard client words them (Get "url": cause).
std::string capitalizedMethod(std::string_view m) {
  std::string s(m);
  for (size_t i = 1; i < s.size(); ++i) s[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
  return s;
}

// A 404, or the 409 of a uid precondition that no longer holds: the object is gone, or another
// object took its name.
bool goneOrReplaced(long status, std::string_view body) {
  return status == 404 || (status == 409 && body.find("Precondition failed") != std::string_view::npos);
}

// The Kubernetes verb of a request, for the metrics: lists and gets share the method.
std::string_view kubeVerb(const ApiRequest& req) {
  std::string_view m = req.method;
  if (m == "GET") return req.name.empty() ? "list" : "get";
  if (m == "PUT") return "update";
  if (m == "POST") return "create";
  if (m == "PATCH") return "patch";
  if (m == "DELETE") return "delete";
  return m;
}

// The server URL's authority ("host:port", brackets kept) and its host and port apart.
struct Authority {
  std::string text;
  std::string host;
  std::string port;
};

Authority authorityOf(const std::string& server) {
  std::string_view rest = server;
  if (rest.starts_with("https://")) rest.remove_prefix(8);
  rest = rest.substr(0, rest.find('/'));
  Authority a{std::string(rest), std::string(rest), "443"};
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    a.host = std::string(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    if (close != std::string_view::npos && rest.substr(close + 1).starts_with(':')) a.port = std::string(rest.substr(close + 2));
  } else if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    a.host = std::string(rest.substr(0, colon));
    a.port = std::string(rest.substr(colon + 1));
  }
  return a;
}

}  // namespace

inline constexpr size_t maxIdleHandles = 4;

class Transport {
 public:
  Transport(const InClusterConfig& cfg, TransportOptions o) : config(cfg), options(o), authority(authorityOf(cfg.server)) {
    token = cfg.token;
    stamp = stampOf(cfg.tokenFile);
    endpoint.host = authority.host;
    endpoint.port = authority.port;
    endpoint.keepalive = o.keepalive;
    // Set up once; a failure here is every call's error, as it would be the first call's.
    auto ctx = newTlsContext(cfg.caFile);
    if (ctx) tls = std::move(*ctx);
    else setupError = ctx.error();
    auto proxy = proxyFromEnvironment(authority.host);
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
  const Authority authority;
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

constexpr size_t maxErrorBody = 1 << 20;

struct Exchange {
  const BodySink* sink = nullptr;
  const ApiRequest* req = nullptr;
  const std::string* url = nullptr;
  long status = 0;
  std::string errorBody;          // kept only for non-2xx answers, bounded
  std::optional<Error> sinkError; // why the transfer was aborted by us
  std::optional<long> retryAfter;
  uint64_t bodyBytes = 0;
  int sends = 0;                  // times the request went out, the silent resend included
  // The stall rule: bytes other than JSON blanks received since the window began.
  Clock::time_point windowStart;
  uint64_t windowProgress = 0;
  uint64_t stallBytes = 0;
  Clock::duration stallLimit{};
};

void countProgress(Exchange& ex, std::string_view data) {
  for (size_t i = 0; i < data.size() && ex.windowProgress < ex.stallBytes; ++i) {
    char c = data[i];
    ex.windowProgress += !(c == ' ' || c == '\t' || c == '\r' || c == '\n');
  }
}

Result<void> onBody(Exchange& ex, std::string_view data) {
  countProgress(ex, data);
  if (ex.status >= 200 && ex.status < 300) {
    ex.bodyBytes += data.size();
    if (ex.bodyBytes > ex.req->maxBodyBytes) {
      std::string why = fmt::format("the answer is longer than {} bytes", ex.req->maxBodyBytes);
      logCut(*ex.req, why);
      ex.sinkError = Error{why};
      return std::unexpected(*ex.sinkError);
    }
    auto r = (*ex.sink)(data);
    if (!r) ex.sinkError = r.error();
    return r;
  }
  if (ex.errorBody.size() < maxErrorBody) ex.errorBody.append(data.data(), std::min(data.size(), maxErrorBody - ex.errorBody.size()));
  return {};
}

// The stall rule, asked about once a second whatever arrives; false when the call is cut.
bool stallCheck(Exchange& ex, Clock::time_point now) {
  if (now - ex.windowStart < ex.stallLimit) return true;
  if (ex.windowProgress < ex.stallBytes) {
    std::string why = fmt::format("too slow: fewer than {} bytes other than blanks in {} s", ex.stallBytes,
                                  std::chrono::duration_cast<std::chrono::seconds>(ex.stallLimit).count());
    logCut(*ex.req, why);
    ex.sinkError = Error{capitalizedMethod(ex.req->method) + " \"" + *ex.url + "\": " + why};
    return false;
  }
  ex.windowStart = now;
  ex.windowProgress = 0;
  return true;
}

void onField(Exchange& ex, std::string_view name, std::string_view value) {
  constexpr std::string_view key = "retry-after";
  if (name.size() != key.size()) return;
  for (size_t i = 0; i < key.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != key[i]) return;
  std::string_view v = value;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
  long secs = 0;
  bool ok = !v.empty();
  for (char c : v) {
    if (c < '0' || c > '9' || secs > 1'000'000) ok = false;
    else secs = secs * 10 + (c - '0');
  }
  if (ok) ex.retryAfter = secs;
}

std::string requestText(Transport& t, const ApiRequest& req) {
  std::string head = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\nAccept: application/json\r\nAuthorization: Bearer {}\r\n"
                                 "User-Agent: evenkeel\r\nAccept-Encoding: gzip\r\n",
                                 req.method, req.path, t.authority.text, t.currentToken());
  std::string_view m = req.method;
  if (!req.body.empty()) {
    head += fmt::format("Content-Type: application/json\r\nContent-Length: {}\r\n", req.body.size());
  } else if (m == "POST" || m == "PUT" || m == "PATCH") {
    head += "Content-Length: 0\r\n";
  }
  head += "\r\n";
  head += req.body;
  return head;
}

// How one exchange on one connection ended.
struct Attempt {
  bool complete = false;     // a whole answer was read
  bool reusable = false;     // and the connection may carry another request
  bool answerBytes = false;  // some byte of an answer arrived
  bool timedOut = false;
  bool stopped = false;      // cut by us: a limit, the sink, the stall rule
  std::string cause;
};

// Sends the request and reads the answer on `c`, within `deadline` and the stall rule.
Attempt exchangeOn(TlsConnection& c, Exchange& ex, const std::string& request, Clock::time_point deadline,
                   Clock::time_point& nextTick) {
  using Io = TlsConnection::Io;
  Attempt a;
  auto wakeBy = [&] { return std::min(deadline, nextTick); };
  // Between waits: the overall limit, and the stall rule once a second.
  auto onWake = [&]() -> bool {
    auto now = Clock::now();
    if (now >= deadline) {
      a.timedOut = true;
      a.cause = "context deadline exceeded";
      return false;
    }
    if (now >= nextTick) {
      nextTick = now + std::chrono::seconds(1);
      if (!stallCheck(ex, now)) {
        a.stopped = true;
        return false;
      }
    }
    return true;
  };
  ++ex.sends;
  for (std::string_view left = request; !left.empty();) {
    auto w = c.write(left, wakeBy());
    if (w.io == Io::Done) left.remove_prefix(w.bytes);
    else if (w.io == Io::Failed) {
      a.cause = w.cause;
      return a;
    }
    if (!onWake()) return a;
  }
  AnswerReader reader({
      .onStatus = [&](int status) {
        ex.status = status;
        ex.retryAfter.reset();  // a new status line starts the header set over
      },
      .onField = [&](std::string_view name, std::string_view value) { onField(ex, name, value); },
      .onBody = [&](std::string_view body) { return onBody(ex, body); },
  });
  std::string pending;
  char buf[64 * 1024];
  while (!reader.done()) {
    auto r = c.read(buf, sizeof buf, wakeBy());
    if (r.io == Io::Failed) {
      a.cause = r.cause;
      return a;
    }
    if (r.io == Io::Closed) {
      auto end = reader.endOfStream();
      if (!end) {
        a.stopped = ex.sinkError.has_value();
        a.cause = end.error().Message;
        return a;
      }
      break;
    }
    if (r.io == Io::Done) {
      a.answerBytes = true;
      std::string_view data(buf, r.bytes);
      if (!reader.headerDone()) countProgress(ex, data);
      if (!pending.empty()) {
        pending.append(data);
        data = pending;
      }
      auto used = reader.feed(data);
      if (!used) {
        a.stopped = ex.sinkError.has_value();
        a.cause = used.error().Message;
        return a;
      }
      std::string rest(data.substr(*used));
      pending = std::move(rest);
      if (pending.size() > maxAnswerHeaderBytes + sizeof buf) {
        a.cause = "net/http: server response headers exceeded " + std::to_string(maxAnswerHeaderBytes) + " bytes; aborted";
        return a;
      }
    }
    if (!onWake()) return a;
  }
  a.complete = true;
  a.reusable = reader.keepAlive() && pending.empty();
  return a;
}

}  // namespace

Result<void> perform(Transport& t, const ApiRequest& req, const BodySink& sink) {
  const std::string url = t.config.server + req.path;
  int sends = 0;
  std::chrono::milliseconds waited{0};
  for (int attempt = 0;; ++attempt) {
    Exchange ex;
    ex.sink = &sink;
    ex.req = &req;
    ex.url = &url;
    ex.stallBytes = t.options.stallBytes;
    ex.stallLimit = t.options.stallLimit;
    ex.windowStart = Clock::now();

    const auto sent = Clock::now();
    // A limit past the clock's end is no limit (adding it would overflow).
    const bool bounded = req.timeout && *req.timeout < std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           Clock::time_point::max() - sent - std::chrono::hours(1));
    const auto deadline = bounded ? sent + *req.timeout : Clock::time_point::max();
    auto nextTick = sent + std::chrono::seconds(1);
    Attempt outcome;
    bool dialFailed = false;
    if (t.setupError) {
      outcome.cause = t.setupError->Message;
      dialFailed = true;
    } else {
      const std::string request = requestText(t, req);
      auto c = t.take();
      bool reused = c != nullptr;
      for (;;) {
        if (!c) {
          auto fresh = t.open(deadline);
          if (!fresh) {
            outcome = Attempt{.cause = fresh.error().Message};
            dialFailed = true;
            break;
          }
          c = std::move(*fresh);
        }
        outcome = exchangeOn(*c, ex, request, deadline, nextTick);
        // A reused connection that the server had closed: the request goes out once more on a
        // fresh one, whatever its method, before any caller hears of it.
        if (!outcome.complete && reused && !outcome.answerBytes && !outcome.timedOut && !outcome.stopped) {
          c.reset();
          reused = false;
          continue;
        }
        break;
      }
      // A connection whose exchange failed may be broken; don't reuse it.
      if (outcome.complete && outcome.reusable) t.give(std::move(c));
    }
    metrics::recordApiRequest(kubeVerb(req), req.resource, outcome.complete || ex.sinkError ? static_cast<int>(ex.status) : 0,
                              Clock::now() - sent);

    sends += std::max(ex.sends, 1);
    if (ex.sinkError) return std::unexpected(*ex.sinkError);
    if (!outcome.complete) {
      const std::string& cause = outcome.cause;
      // No answer at all: the request may or may not have taken effect. Only a request that is
      // safe to repeat (a delete bound to the object's uid) is sent again.
      bool unanswered = ex.status == 0 && !dialFailed && !outcome.timedOut;
      if (req.goneMeansDone && unanswered && attempt < 2) {
        logf("Sending {} {} again: {}", req.method, req.path, cause);
        metrics::recordApiRetry(kubeVerb(req), req.resource);
        continue;
      }
      return fail(capitalizedMethod(req.method) + " \"" + url + "\": " + cause);
    }
    if (ex.status >= 200 && ex.status < 300) return {};
    if (req.goneMeansDone && sends > 1 && goneOrReplaced(ex.status, ex.errorBody)) return {};

    bool retryable = ex.status == 429 || ex.status >= 500;
    if (retryable && ex.retryAfter && attempt < t.options.maxRetries) {
      auto wait = std::min<std::chrono::milliseconds>(std::chrono::seconds(*ex.retryAfter), t.options.maxRetryAfter);
      if (req.retryWaitBudget) {
        auto left = *req.retryWaitBudget - waited;
        if (left.count() > 0) {
          wait = std::min(wait, left);
          if (wait.count() > 0) {
            logf("Retrying {} {} in {} ms: the API server answered {} with Retry-After {}", req.method, req.path,
                 wait.count(), ex.status, *ex.retryAfter);
          }
        } else {
          return std::unexpected(apiError(static_cast<int>(ex.status), ex.errorBody, req.verb, req.resource, req.name));
        }
      }
      waited += wait;
      metrics::recordApiRetry(kubeVerb(req), req.resource);
      std::this_thread::sleep_for(wait);
      continue;
    }
    return std::unexpected(apiError(static_cast<int>(ex.status), ex.errorBody, req.verb, req.resource, req.name));
  }
}

void logCut(const ApiRequest& req, std::string_view why) { logf("Cut the answer to {} {}: {}", req.method, req.path, why); }

}  // namespace evenkeel
