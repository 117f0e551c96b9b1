#include "cluster/exchange.hpp"

#include <fmt/format.h>

#include <cctype>

#include "cluster/http_answer.hpp"

namespace evenkeel {

namespace {

constexpr size_t maxErrorBody = 1 << 20;

// "GET" as "Get": transport failures read as the standard client words them (Get "url": cause).
std::string capitalizedMethod(std::string_view m) {
  std::string s(m);
  for (size_t i = 1; i < s.size(); ++i) s[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
  return s;
}

void countProgress(Exchange& ex, std::string_view data) {
  for (size_t i = 0; i < data.size() && ex.windowProgress < ex.stallBytes; ++i) {
    char c = data[i];
    ex.windowProgress += !(c == ' ' || c == '\t' || c == '\r' || c == '\n');
  }
}

Result<void> cut(Exchange& ex, std::string why) {
  logCut(*ex.req, why);
  ex.sinkError = Error{std::move(why)};
  return std::unexpected(*ex.sinkError);
}

Result<void> onBody(Exchange& ex, std::string_view data, uint64_t encodedBytes) {
  countProgress(ex, data);
  if (ex.status >= 200 && ex.status < 300) {
    ex.bodyBytes += data.size();
    if (ex.bodyBytes > ex.req->maxBodyBytes) return cut(ex, fmt::format("the answer is longer than {} bytes", ex.req->maxBodyBytes));
    if (ex.bodyBytes > maxInflation * encodedBytes + inflationAllowance)
      return cut(ex, fmt::format("the answer inflates to more than {} times its size", maxInflation));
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
    ex.sinkError = callFailure(*ex.req, *ex.url, why);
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

}  // namespace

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
  AnswerReader* reader = nullptr;  // set below; read only once bodies arrive
  AnswerReader answer({
      .onStatus = [&](int status) {
        ex.status = status;
        ex.retryAfter.reset();  // a new status line starts the header set over
      },
      .onField = [&](std::string_view name, std::string_view value) { onField(ex, name, value); },
      .onBody = [&](std::string_view body) { return onBody(ex, body, reader->encodedBodyBytes()); },
  });
  reader = &answer;
  std::string pending;
  char buf[64 * 1024];
  while (!answer.done()) {
    auto r = c.read(buf, sizeof buf, wakeBy());
    if (r.io == Io::Failed) {
      a.cause = r.cause;
      return a;
    }
    if (r.io == Io::Closed) {
      auto end = answer.endOfStream();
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
      if (!answer.headerDone()) countProgress(ex, data);
      if (!pending.empty()) {
        pending.append(data);
        data = pending;
      }
      auto used = answer.feed(data);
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
  a.reusable = answer.keepAlive() && pending.empty();
  return a;
}

Error callFailure(const ApiRequest& req, const std::string& url, std::string_view cause) {
  return Error{capitalizedMethod(req.method) + " \"" + url + "\": " + std::string(cause)};
}

}  // namespace evenkeel
