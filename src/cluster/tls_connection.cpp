#include "cluster/tls_connection.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <utility>

namespace evenkeel {

namespace {

std::string lowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string errnoText(int e) { return lowerFirst(std::strerror(e)); }

bool isAddress(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::string joinHostPort(const std::string& host, const std::string& port) {
  return host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
}

std::string addressText(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = "?";
  unsigned port = 0;
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
  } else if (sa->sa_family == AF_INET6) {
    auto* in = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in->sin6_addr, host, sizeof host);
    port = ntohs(in->sin6_port);
  }
  return joinHostPort(host, std::to_string(port));
}

// "127.0.0.1:41234->127.0.0.1:6443", as the standard client names a connection in its errors.
std::string connectionText(int fd) {
  sockaddr_storage local{}, peer{};
  socklen_t ll = sizeof local, pl = sizeof peer;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0)
    return "?";
  return addressText(reinterpret_cast<sockaddr*>(&local)) + "->" + addressText(reinterpret_cast<sockaddr*>(&peer));
}

// Waits for `events` on `fd` until `wakeBy`: 1 ready, 0 the time came, -1 an error (in errno).
int waitFor(int fd, short events, Clock::time_point wakeBy) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(wakeBy - Clock::now()).count();
    if (left < 0) left = 0;
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0 ? 1 : rc;
  }
}

// A socket BIO that sends with MSG_NOSIGNAL: a peer gone must be an error, not a SIGPIPE that
// ends a process which does not ignore it.
int bioWrite(BIO* b, const char* data, int len) {
  BIO_clear_retry_flags(b);
  ssize_t n = ::send(static_cast<int>(BIO_get_fd(b, nullptr)), data, static_cast<size_t>(len), MSG_NOSIGNAL);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
  return static_cast<int>(n);
}

BIO_METHOD* noSignalSocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "socket, no SIGPIPE");
    const BIO_METHOD* base = BIO_s_socket();
    BIO_meth_set_write(m, bioWrite);
    BIO_meth_set_read(m, BIO_meth_get_read(base));
    BIO_meth_set_puts(m, BIO_meth_get_puts(base));
    BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
    BIO_meth_set_create(m, BIO_meth_get_create(base));
    BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
    return m;
  }();
  return method;
}

std::string tlsReason(unsigned long code) {
  const char* r = code ? ERR_reason_error_string(code) : nullptr;
  return std::string("tls: ") + (r ? r : "protocol error");
}

// Whether the server's certificate names `host` in its CN alone: no subjectAltName at all.
bool namedByCommonNameOnly(SSL* ssl, const std::string& host) {
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);  // the leaf first, kept though refused
  X509* leaf = chain != nullptr && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : nullptr;
  if (leaf == nullptr || X509_get_ext_by_NID(leaf, NID_subject_alt_name, -1) >= 0) return false;
  char cn[256] = {0};
  if (X509_NAME_get_text_by_NID(X509_get_subject_name(leaf), NID_commonName, cn, sizeof cn) <= 0) return false;
  return ::strcasecmp(cn, host.c_str()) == 0;
}

std::string verifyText(long result, const std::string& host, SSL* ssl) {
  std::string why;
  switch (result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      why = "x509: certificate signed by unknown authority";
      break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
      why = namedByCommonNameOnly(ssl, host) ? "x509: certificate relies on legacy Common Name field, use SANs instead"
                                             : "x509: certificate is not valid for " + host;
      break;
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      why = "x509: certificate is not valid for " + host;
      break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      why = "x509: certificate has expired or is not yet valid";
      break;
    default:
      why = std::string("x509: ") + X509_verify_cert_error_string(result);
  }
  return "tls: failed to verify certificate: " + why;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

void setKeepalive(int fd, std::chrono::seconds keepalive) {
  int one = 1;
  int secs = static_cast<int>(std::max<long long>(1, keepalive.count()));
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A TCP connection to host:port by `deadline`, each resolved address tried in turn.
Result<int> dial(const std::string& host, const std::string& port, std::chrono::seconds keepalive, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // No AI_ADDRCONFIG: in a namespace with only loopback it would hide localhost's addresses.
  hints.ai_flags = isAddress(host) ? AI_NUMERICHOST : 0;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    std::string why = rc == EAI_NONAME || rc == EAI_NODATA ? "no such host" : lowerFirst(gai_strerror(rc));
    return fail("dial tcp: lookup " + host + ": " + why);
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
  std::string lastError = "dial tcp " + joinHostPort(host, port) + ": no address";
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const std::string where = "dial tcp " + addressText(a->ai_addr);
    Fd s{::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol)};
    if (s.fd < 0) {
      lastError = where + ": socket: " + errnoText(errno);
      continue;
    }
    setKeepalive(s.fd, keepalive);
    if (::connect(s.fd, a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        lastError = where + ": connect: " + errnoText(errno);
        continue;
      }
      int ready = waitFor(s.fd, POLLOUT, deadline);
      if (ready == 0) return fail(where + ": i/o timeout");
      int err = 0;
      socklen_t len = sizeof err;
      if (ready < 0) err = errno;
      else if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      if (err != 0) {
        lastError = where + ": connect: " + errnoText(err);
        continue;
      }
    }
    return s.release();
  }
  return fail(lastError);
}

// Plain writes and reads on the socket, for the proxy's CONNECT exchange.
Result<void> sendAll(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (waitFor(fd, POLLOUT, deadline) == 0) return fail("i/o timeout");
      continue;
    }
    return fail("write tcp " + connectionText(fd) + ": write: " + errnoText(errno));
  }
  return {};
}

constexpr size_t maxProxyHeader = 64 * 1024;

Result<void> tunnel(int fd, const Endpoint& to, Clock::time_point deadline) {
  const std::string target = joinHostPort(to.host, to.port);
  std::string ask = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\nUser-Agent: evenkeel\r\n";
  if (!to.proxy->authorization.empty()) ask += "Proxy-Authorization: " + to.proxy->authorization + "\r\n";
  ask += "\r\n";
  if (auto r = sendAll(fd, ask, deadline); !r) return fail("proxyconnect tcp: " + r.error().Message);
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > maxProxyHeader) return fail("proxyconnect tcp: the proxy's answer header is too long");
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      head.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return fail("proxyconnect tcp: EOF");
    if (errno == EAGAIN || errno == EINTR) {
      if (waitFor(fd, POLLIN, deadline) == 0) return fail("proxyconnect tcp: i/o timeout");
      continue;
    }
    return fail("proxyconnect tcp: read tcp " + connectionText(fd) + ": read: " + errnoText(errno));
  }
  // The server speaks first only after our ClientHello: nothing may follow the proxy's header.
  if (head.size() != head.find("\r\n\r\n") + 4) return fail("proxyconnect tcp: unexpected bytes after the proxy's answer");
  std::string_view line(head.data(), head.find("\r\n"));
  auto sp = line.find(' ');
  if (!line.starts_with("HTTP/1.") || sp == std::string_view::npos || line.size() < sp + 4)
    return fail("proxyconnect tcp: malformed answer from the proxy");
  std::string_view code = line.substr(sp + 1, 3);
  if (code == "200") return {};  // any other answer, 2xx or not, opened no tunnel
  std::string_view reason = line.size() > sp + 5 ? line.substr(sp + 5) : code;
  return fail(std::string(code) + " " + std::string(reason));
}

}  // namespace

constexpr const char* tls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA:ECDHE-RSA-AES256-SHA";

Result<std::shared_ptr<SSL_CTX>> newTlsContext(const std::string& caFile) {
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!ctx) return fail(tlsReason(ERR_get_error()));
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  // TLS 1.2 with forward secrecy only: no static-RSA key exchange, no CBC with SHA-2 (TLS 1.3's
  // suites are set apart and all kept).
  if (SSL_CTX_set_cipher_list(ctx.get(), tls12Suites) != 1) return fail(tlsReason(ERR_get_error()));
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  // A connection that ends without close_notify is read as ended; the HTTP framing tells a
  // whole answer from a cut one. Idle connections give their buffers back.
  SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  static const unsigned char alpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_CTX_set_alpn_protos(ctx.get(), alpn, sizeof alpn);
  int ok = caFile.empty() ? SSL_CTX_set_default_verify_paths(ctx.get())
                          : SSL_CTX_load_verify_locations(ctx.get(), caFile.c_str(), nullptr);
  if (ok != 1) {
    std::string why = tlsReason(ERR_get_error());
    ERR_clear_error();
    return fail(caFile.empty() ? "cannot load the system's root certificates: " + why
                               : "cannot load the root certificates in " + caFile + ": " + why);
  }
  return ctx;
}

Result<std::unique_ptr<TlsConnection>> TlsConnection::open(SSL_CTX* ctx, const Endpoint& to, Clock::time_point deadline) {
  Fd s;
  if (to.proxy) {
    auto fd = dial(to.proxy->host, to.proxy->port, to.keepalive, deadline);
    if (!fd) return fail("proxyconnect tcp: " + fd.error().Message);
    s.fd = *fd;
    if (auto r = tunnel(s.fd, to, deadline); !r) return std::unexpected(r.error());
  } else {
    auto fd = dial(to.host, to.port, to.keepalive, deadline);
    if (!fd) return std::unexpected(fd.error());
    s.fd = *fd;
  }
  SSL* ssl = SSL_new(ctx);
  if (ssl == nullptr) return fail(tlsReason(ERR_get_error()));
  std::unique_ptr<TlsConnection> c(new TlsConnection(s.release(), ssl));
  BIO* bio = BIO_new(noSignalSocketMethod());
  if (bio == nullptr) return fail(tlsReason(ERR_get_error()));
  BIO_set_fd(bio, c->fd, BIO_NOCLOSE);
  SSL_set_bio(ssl, bio, bio);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (isAddress(to.host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, to.host.c_str());
  } else {
    // A name is matched against the subjectAltNames only, never the subject's CN.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    X509_VERIFY_PARAM_set1_host(param, to.host.c_str(), 0);
    SSL_set_tlsext_host_name(ssl, to.host.c_str());
  }
  ERR_clear_error();
  for (;;) {
    int rc = SSL_connect(ssl);
    if (rc == 1) return c;
    int err = SSL_get_error(ssl, rc);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      int ready = waitFor(c->fd, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
      if (ready == 0) return fail("net/http: TLS handshake timeout");
      continue;
    }
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) return fail(verifyText(verify, to.host, ssl));
    return fail(c->readError(rc, "read"));
  }
}

TlsConnection::~TlsConnection() {
  SSL_free(ssl);
  ::close(fd);
}

// The cause of a failed TLS read or write, in the standard client's words.
std::string TlsConnection::readError(int rc, std::string_view op) {
  int err = SSL_get_error(ssl, rc);
  int saved = errno;
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (err == SSL_ERROR_SYSCALL && code == 0) {
    if (saved == 0 || rc == 0) return "EOF";
    return std::string(op) + " tcp " + connectionText(fd) + ": " + std::string(op) + ": " + errnoText(saved);
  }
  if (err == SSL_ERROR_ZERO_RETURN) return "EOF";
  return tlsReason(code);
}

// One SSL_read or SSL_write, repeated while the socket is not ready, until `wakeBy`.
template <typename Op>
TlsConnection::Outcome TlsConnection::retry(Op op, std::string_view what, Clock::time_point wakeBy) {
  for (;;) {
    ERR_clear_error();
    errno = 0;
    int rc = op();
    if (rc > 0) return {Io::Done, static_cast<size_t>(rc), {}};
    int err = SSL_get_error(ssl, rc);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      if (waitFor(fd, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, wakeBy) == 0) return {Io::Wait, 0, {}};
      continue;
    }
    if (what == "read" &&
        (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && errno == 0 && ERR_peek_error() == 0))) {
      return {Io::Closed, 0, {}};
    }
    return {Io::Failed, 0, readError(rc, what)};
  }
}

TlsConnection::Outcome TlsConnection::write(std::string_view data, Clock::time_point wakeBy) {
  int n = static_cast<int>(std::min<size_t>(data.size(), 1 << 30));
  return retry([&] { return SSL_write(ssl, data.data(), n); }, "write", wakeBy);
}

TlsConnection::Outcome TlsConnection::read(char* buf, size_t size, Clock::time_point wakeBy) {
  int n = static_cast<int>(std::min<size_t>(size, 1 << 30));
  return retry([&] { return SSL_read(ssl, buf, n); }, "read", wakeBy);
}

bool TlsConnection::idleAndOpen() const {
  // An idle connection has nothing to read: readable means closed, reset, or stray bytes.
  if (SSL_pending(ssl) > 0) return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

}  // namespace evenkeel
