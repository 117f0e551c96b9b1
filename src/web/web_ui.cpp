#include "web/web_ui.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <system_error>
#include <thread>

#include "log.hpp"
#include "web/response.hpp"
#include "web/event_stream.hpp"
#include "web/gzip.hpp"
#include "web/live_stream.hpp"
#include "web/router.hpp"

namespace evenkeel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

inline constexpr size_t maxHeaderBytes = 64 * 1024;
inline constexpr size_t maxBodyBytes = 1 << 20;

class WebServer {
 public:
  WebServer(std::shared_ptr<EventBus> bus, Clientset cs, std::string root, std::shared_ptr<ReportHub> hub)
      : context{std::move(bus), std::move(cs), std::move(root), std::move(hub)}, acceptor(io) {}
  WebContext context;
  asio::io_context io;
  tcp::acceptor acceptor;
  std::atomic<bool> stopped{false};
};

namespace {

void writeResponse(tcp::socket& sock, WebResponse r, unsigned version, bool keepAlive, bool head,
                   beast::error_code& ec) {
  http::response<http::string_body> res{static_cast<http::status>(r.Status), version};
  for (const auto& [k, v] : r.Headers) res.set(k, v);
  res.keep_alive(keepAlive);
  res.body() = std::move(r.Body);
  res.prepare_payload();
  if (head) {
    http::response<http::empty_body> headOnly{res.base()};
    headOnly.content_length(res.body().size());
    http::response_serializer<http::empty_body> sr{headOnly};
    http::write_header(sock, sr, ec);
  } else {
    http::write(sock, res, ec);
  }
}

// Answers a request that never reached a handler, and closes.
void refuse(tcp::socket& sock, int status, std::string_view message) {
  beast::error_code ec;
  writeResponse(sock, textError(status, message), 11, false, false, ec);
}

void serveConnection(const std::shared_ptr<WebServer>& server, tcp::socket& sock) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(maxHeaderBytes);
    parser.body_limit(maxBodyBytes);
    beast::error_code ec;
    http::read(sock, buffer, parser, ec);
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset) break;
    if (ec == http::error::header_limit) {
      refuse(sock, 431, "431 Request Header Fields Too Large");
      break;
    }
    if (ec == http::error::body_limit) {
      refuse(sock, 413, "413 Request Entity Too Large");
      break;
    }
    if (ec) {
      if (buffer.size() > 0 || parser.got_some()) refuse(sock, 400, "400 Bad Request");
      break;
    }
    auto& req = parser.get();
    std::string_view target(req.target().data(), req.target().size());
    auto acceptEncoding = req[http::field::accept_encoding];
    Routed routed = route(server->context, target, acceptsGzip({acceptEncoding.data(), acceptEncoding.size()}));
    if (routed.stream) {
      runEventStream(*server->context.bus, sock.native_handle(), req.version() < 11);
      break;
    }
    if (routed.liveStream) {
      runLiveStream(*server->context.hub, sock.native_handle(), req.version() < 11);
      break;
    }
    writeResponse(sock, std::move(routed.response), req.version(), req.keep_alive(),
                  req.method() == http::verb::head, ec);
    if (ec || !req.keep_alive()) break;
  }
  beast::error_code ignored;
  sock.shutdown(tcp::socket::shutdown_both, ignored);
}

}  // namespace

Result<std::shared_ptr<WebServer>> openWebServer(std::shared_ptr<EventBus> bus, Clientset clientset, std::string root,
                                                 unsigned short port, std::shared_ptr<ReportHub> hub) {
  if (!hub) hub = std::make_shared<ReportHub>(std::chrono::seconds(30));
  auto server = std::make_shared<WebServer>(std::move(bus), std::move(clientset), std::move(root), std::move(hub));
  beast::error_code ec;
  // Dual-stack on all interfaces; plain IPv4 where the host has no IPv6.
  tcp::endpoint ep{asio::ip::address_v6::any(), port};
  server->acceptor.open(ep.protocol(), ec);
  if (!ec) server->acceptor.set_option(asio::ip::v6_only(false), ec);
  if (ec) {
    ec = {};
    server->acceptor = tcp::acceptor(server->io);
    ep = tcp::endpoint{asio::ip::address_v4::any(), port};
    server->acceptor.open(ep.protocol(), ec);
  }
  if (!ec) server->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) server->acceptor.bind(ep, ec);
  if (!ec) server->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen tcp :" + std::to_string(port) + ": " + ec.message());
  return server;
}

unsigned short webPort(const WebServer& server) {
  beast::error_code ec;
  return server.acceptor.local_endpoint(ec).port();
}

void serveWeb(const std::shared_ptr<WebServer>& server) {
  while (!server->stopped) {
    beast::error_code ec;
    tcp::socket sock(server->io);
    server->acceptor.accept(sock, ec);
    if (ec) {
      if (server->stopped || ec == asio::error::bad_descriptor) return;
      // Out of descriptors or a connection that died in the backlog: wait a moment, go on.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    sock.set_option(tcp::no_delay(true), ec);
    try {
      // The socket belongs to the server's io_context: it goes first, then the thread's share
      // of the server, which may be the last.
      std::thread([server, conn = std::make_unique<tcp::socket>(std::move(sock))]() mutable {
        serveConnection(server, *conn);
        conn.reset();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had (a process or cgroup limit): this connection is dropped, the rest go on.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

void stopWeb(WebServer& server) {
  server.stopped = true;
  beast::error_code ec;
  server.acceptor.cancel(ec);
  ::shutdown(server.acceptor.native_handle(), SHUT_RDWR);
}

Result<void> serveWebUI(std::shared_ptr<EventBus> bus, Clientset clientset, std::string root, unsigned short port,
                        std::shared_ptr<ReportHub> hub) {
  logf("WebUI listening on :{}", port);
  auto server = openWebServer(std::move(bus), std::move(clientset), std::move(root), port, std::move(hub));
  if (!server) return std::unexpected(server.error());
  serveWeb(*server);
  return {};
}

void startWebUI(std::shared_ptr<EventBus> bus, Clientset clientset) {
  (void)serveWebUI(std::move(bus), std::move(clientset), "/web", 8080);
}

}  // namespace evenkeel
