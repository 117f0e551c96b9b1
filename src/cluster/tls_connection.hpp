// One HTTPS connection to the API server: a single TCP socket (through an HTTP proxy's CONNECT
// tunnel when one applies), TLS 1.2 or later verified against the configured roots with the
// server's address, or its name among the subjectAltNames (never the CN), checked. Plain
// blocking calls on the caller's thread, each waiting with poll() no later than the time it is
// given. One thread at a time per connection.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/proxy_env.hpp"
#include "error.hpp"

namespace evenkeel {

using Clock = std::chrono::steady_clock;

// The TLS settings every connection of a transport shares: the roots (the CA file, or the
// system's when it is empty), TLS 1.2 as the least version and in it only suites with forward
// secrecy. Safe to share between threads.
Result<std::shared_ptr<SSL_CTX>> newTlsContext(const std::string& caFile);

struct Endpoint {
  std::string host;  // a name or an address, without brackets
  std::string port;
  std::optional<ProxyRoute> proxy;
  std::chrono::seconds keepalive{30};  // TCP keepalive idle time and interval
};

class TlsConnection {
 public:
  // Dials, tunnels and shakes hands by `deadline`. Errors read as the standard client's causes
  // ("dial tcp 10.96.0.1:443: connect: connection refused", "tls: failed to verify ...").
  static Result<std::unique_ptr<TlsConnection>> open(SSL_CTX* ctx, const Endpoint& to, Clock::time_point deadline);
  ~TlsConnection();
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  enum class Io { Done, Wait, Closed, Failed };
  struct Outcome {
    Io io = Io::Done;
    size_t bytes = 0;
    std::string cause;  // for Failed
  };
  // Writes as much of `data` as goes out by `wakeBy`; Wait when the time came first.
  Outcome write(std::string_view data, Clock::time_point wakeBy);
  // Reads what has arrived, waiting for some until `wakeBy`; Closed at the peer's end of stream.
  Outcome read(char* buf, size_t size, Clock::time_point wakeBy);
  // An idle connection the server closed (or that has unread bytes) is not reusable.
  bool idleAndOpen() const;

 private:
  TlsConnection(int fd, SSL* ssl) : fd(fd), ssl(ssl) {}
  std::string readError(int rc, std::string_view op);
  template <typename Op>
  Outcome retry(Op op, std::string_view what, Clock::time_point wakeBy);
  int fd;
  SSL* ssl;
};

}  // namespace evenkeel
