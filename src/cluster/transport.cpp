#include "cluster/transport.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <mutex>
#include <thread>
#include <vector>

#include "cluster/api_error.hpp"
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

void curlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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

}  // namespace

inline constexpr size_t maxIdleHandles = 4;

class Transport {
 public:
  Transport(const InClusterConfig& cfg, TransportOptions o) : config(cfg), options(o) {
    curlGlobalInit();
    token = cfg.token;
    stamp = stampOf(cfg.tokenFile);
  }
  ~Transport() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }

  CURL* take() {
    {
      std::lock_guard lock(poolMutex);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }
  // A burst of concurrent calls leaves more handles than the steady state needs (the pass and
  // the web's worker pool); each holds a connection and its TLS state, so the extra ones go.
  void give(CURL* h) {
    {
      std::lock_guard lock(poolMutex);
      if (idle.size() < maxIdleHandles) {
        idle.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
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

 private:
  std::mutex poolMutex;
  std::vector<CURL*> idle;
  std::mutex tokenMutex;
  std::string token;
  std::optional<FileStamp> stamp;
};

std::shared_ptr<Transport> newTransport(const InClusterConfig& cfg, TransportOptions options) {
  return std::make_shared<Transport>(cfg, options);
}

namespace {

struct Exchange {
  CURL* handle = nullptr;
  const BodySink* sink = nullptr;
  const ApiRequest* req = nullptr;
  const std::string* url = nullptr;
  long status = 0;
  std::string errorBody;          // kept only for non-2xx answers, bounded
  std::optional<Error> sinkError; // why the transfer was aborted by us
  std::optional<long> retryAfter;
  uint64_t bodyBytes = 0;
  int sends = 0;                  // times the request went out, libcurl's own resends included
  // The stall rule: bytes other than JSON blanks received since the window began.
  std::chrono::steady_clock::time_point windowStart;
  uint64_t windowProgress = 0;
  uint64_t stallBytes = 0;
  std::chrono::steady_clock::duration stallLimit{};
};

constexpr size_t maxErrorBody = 1 << 20;

void countProgress(Exchange& ex, std::string_view data) {
  for (size_t i = 0; i < data.size() && ex.windowProgress < ex.stallBytes; ++i) {
    char c = data[i];
    ex.windowProgress += !(c == ' ' || c == '\t' || c == '\r' || c == '\n');
  }
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  countProgress(*ex, std::string_view(data, n));
  if (ex->status == 0) curl_easy_getinfo(ex->handle, CURLINFO_RESPONSE_CODE, &ex->status);
  if (ex->status >= 200 && ex->status < 300) {
    ex->bodyBytes += n;
    if (ex->bodyBytes > ex->req->maxBodyBytes) {
      std::string why = fmt::format("the answer is longer than {} bytes", ex->req->maxBodyBytes);
      logCut(*ex->req, why);
      ex->sinkError = Error{why};
      return CURL_WRITEFUNC_ERROR;
    }
    auto r = (*ex->sink)(std::string_view(data, n));
    if (!r) {
      ex->sinkError = r.error();
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }
  if (ex->errorBody.size() < maxErrorBody) ex->errorBody.append(data, std::min(n, maxErrorBody - ex->errorBody.size()));
  return n;
}

// The stall rule, asked by libcurl about once a second whatever arrives.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  auto now = std::chrono::steady_clock::now();
  if (now - ex->windowStart < ex->stallLimit) return 0;
  if (ex->windowProgress < ex->stallBytes) {
    std::string why = fmt::format("too slow: fewer than {} bytes other than blanks in {} s", ex->stallBytes,
                                  std::chrono::duration_cast<std::chrono::seconds>(ex->stallLimit).count());
    logCut(*ex->req, why);
    ex->sinkError = Error{capitalizedMethod(ex->req->method) + " \"" + *ex->url + "\": " + why};
    return 1;
  }
  ex->windowStart = now;
  ex->windowProgress = 0;
  return 0;
}

// Counts the times the request goes out: libcurl sends it again by itself when a reused
// connection turns out dead before any answer.
int onDebug(CURL*, curl_infotype type, char*, size_t, void* user) {
  if (type == CURLINFO_HEADER_OUT) ++static_cast<Exchange*>(user)->sends;
  return 0;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  countProgress(*ex, line);
  // A new status line (after a 100 Continue or a redirect) starts the header set over.
  if (line.starts_with("HTTP/")) ex->retryAfter.reset();
  constexpr std::string_view key = "retry-after:";
  if (line.size() > key.size()) {
    bool match = true;
    for (size_t i = 0; i < key.size() && match; ++i)
      match = std::tolower(static_cast<unsigned char>(line[i])) == key[i];
    if (match) {
      std::string_view v = line.substr(key.size());
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
      long secs = 0;
      bool ok = !v.empty();
      for (char c : v) {
        if (c < '0' || c > '9' || secs > 1'000'000) ok = false;
        else secs = secs * 10 + (c - '0');
      }
      if (ok) ex->retryAfter = secs;
    }
  }
  return n;
}

}  // namespace

Result<void> perform(Transport& t, const ApiRequest& req, const BodySink& sink) {
  const std::string url = t.config.server + req.path;
  int sends = 0;
  std::chrono::milliseconds waited{0};
  for (int attempt = 0;; ++attempt) {
    CURL* h = t.take();
    if (h == nullptr) return fail("cannot create an HTTP handle");
    curl_easy_reset(h);
    Exchange ex;
    ex.handle = h;
    ex.sink = &sink;
    ex.req = &req;
    ex.url = &url;
    ex.stallBytes = t.options.stallBytes;
    ex.stallLimit = t.options.stallLimit;
    ex.windowStart = std::chrono::steady_clock::now();
    char errbuf[CURL_ERROR_SIZE] = {0};

    std::string auth = "Authorization: Bearer " + t.currentToken();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Accept: application/json");
    headers = curl_slist_append(headers, auth.c_str());
    headers = curl_slist_append(headers, "User-Agent: evenkeel");
    if (!req.body.empty()) headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method);
    if (std::string_view(req.method) == "GET") curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (!req.body.empty()) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!t.config.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, t.config.caFile.c_str());
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(t.options.connectTimeout.count()));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(t.options.keepalive.count()));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(t.options.keepalive.count()));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
    if (req.goneMeansDone) {
      curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, onDebug);
      curl_easy_setopt(h, CURLOPT_DEBUGDATA, &ex);
      curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    }
    if (req.timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout->count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);

    const auto sent = std::chrono::steady_clock::now();
    CURLcode rc = curl_easy_perform(h);
    if (ex.status == 0) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &ex.status);
    metrics::recordApiRequest(kubeVerb(req), req.resource, rc == CURLE_OK || ex.sinkError ? static_cast<int>(ex.status) : 0,
                              std::chrono::steady_clock::now() - sent);
    curl_slist_free_all(headers);
    // A handle whose transfer failed may hold a broken connection; don't reuse it.
    if (rc == CURLE_OK) {
      t.give(h);
    } else {
      curl_easy_cleanup(h);
    }

    sends += std::max(ex.sends, 1);
    if (ex.sinkError) return std::unexpected(*ex.sinkError);
    if (rc != CURLE_OK) {
      std::string cause = errbuf[0] ? errbuf : curl_easy_strerror(rc);
      // No answer at all: the request may or may not have taken effect. Only a request that is
      // safe to repeat (a delete bound to the object's uid) is sent again.
      bool unanswered = ex.status == 0 && (rc == CURLE_GOT_NOTHING || rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR);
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
