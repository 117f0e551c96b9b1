#include "simcluster/connection.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>
#include <zlib.h>

#include <thread>

#include "simcluster/routes.hpp"

namespace simcluster {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

using Stream = beast::ssl_stream<beast::tcp_stream>;

// The body of an answer, wherever it is kept.
std::string_view bodyOf(const Answer& a) { return a.shared ? std::string_view(*a.shared) : std::string_view(a.body); }

// A streamed answer, chunked. With `cut`, the first piece goes out only half and the stream
// ends there, as a connection that breaks mid-event.
// The counter of the bytes of answers to `path`: about pods, about nodes, or none of them.
std::atomic<uint64_t>* bytesCounter(ServerShared& shared, const std::string& path) {
  if (path.find("/pods") != std::string::npos) return &shared.podBytes;
  if (path == "/api/v1/nodes" || path.starts_with("/api/v1/nodes/")) return &shared.nodeBytes;
  return nullptr;
}

void writeStreamed(ServerShared& shared, Stream& s, const Answer& a, unsigned version, beast::error_code& ec,
                   const std::string& path, bool cut = false) {
  std::string head = fmt::format("HTTP/{}.{} 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-cache, private\r\n"
                                 "Transfer-Encoding: chunked\r\n\r\n",
                                 version / 10, version % 10);
  asio::write(s, asio::buffer(head), ec);
  if (ec) return;
  a.stream(
      [&](std::string_view piece) {
        if (piece.empty()) return true;
        if (cut) piece = piece.substr(0, std::max<size_t>(1, piece.size() / 2));
        std::string chunk = fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
        if (auto* bytes = bytesCounter(shared, path)) *bytes += piece.size();
        shared.allBytes += piece.size();
        asio::write(s, asio::buffer(chunk), ec);
        return !ec && !cut;
      },
      shared.stopping);
  if (!ec && !cut) asio::write(s, asio::buffer(std::string_view("0\r\n\r\n")), ec);
}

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
void pauseFor(const ServerShared& shared, std::chrono::milliseconds pause) {
  auto end = std::chrono::steady_clock::now() + pause;
  while (!shared.stopping && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Writes headers that promise `full` and then only part of it.
void writePartial(const ServerShared& shared, Stream& s, std::string_view full, unsigned version, std::chrono::milliseconds pause) {
  std::string head = fmt::format("HTTP/{}.{} 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n",
                                 version / 10, version % 10, full.size());
  beast::error_code ec;
  asio::write(s, asio::buffer(head), ec);
  asio::write(s, asio::buffer(full.data(), full.size() / 2), ec);
  pauseFor(shared, pause);
}

// Headers of a 200 whose body comes in chunks, and one chunk.
void writeChunkedHead(Stream& s, unsigned version, beast::error_code& ec) {
  std::string head = fmt::format("HTTP/{}.{} 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
                                 version / 10, version % 10);
  asio::write(s, asio::buffer(head), ec);
}
void writeChunk(Stream& s, std::string_view data, beast::error_code& ec) {
  std::string framed = fmt::format("{:x}\r\n", data.size());
  framed.append(data);
  framed += "\r\n";
  asio::write(s, asio::buffer(framed), ec);
}

// A list that never ends, as fast as the client takes it, until it goes away or the server stops.
void writeEndless(const ServerShared& shared, Stream& s, const Fault& fault, unsigned version, beast::error_code& ec) {
  const std::string item = fault.rawBody.empty() ? R"({"metadata":{"name":"endless","namespace":"endless"}})" : fault.rawBody;
  writeChunkedHead(s, version, ec);
  writeChunk(s, R"({"kind":"List","apiVersion":"v1","metadata":{},"items":[)" + item, ec);
  std::string block;
  while (block.size() < 64 * 1024) block += "," + item;
  while (!ec && !shared.stopping) writeChunk(s, block, ec);
}

// Half the answer, then a blank every `delay`: bytes keep coming, the answer never does.
void writeTrickle(const ServerShared& shared, Stream& s, std::string_view full, const Fault& fault, unsigned version,
                  beast::error_code& ec) {
  writeChunkedHead(s, version, ec);
  writeChunk(s, full.substr(0, full.size() / 2), ec);
  while (!ec && !shared.stopping) {
    pauseFor(shared, std::max(fault.delay, std::chrono::milliseconds(1)));
    writeChunk(s, " ", ec);
  }
}

// Interim answers only, one every `delay`, for as long as the client reads.
void writeInterim(const ServerShared& shared, Stream& s, const Fault& fault, unsigned version, beast::error_code& ec) {
  const std::string line = fmt::format("HTTP/{}.{} 102 Processing\r\n\r\n", version / 10, version % 10);
  while (!ec && !shared.stopping) {
    asio::write(s, asio::buffer(line), ec);
    pauseFor(shared, std::max(fault.delay, std::chrono::milliseconds(1)));
  }
}

// A gzip stream that inflates about a thousand times: the opening of a list, then one string of
// 'a's for ever. Each MiB of it is packed once and sent again and again (a full flush makes each
// copy stand alone).
void writeGzipBomb(const ServerShared& shared, Stream& s, unsigned version, beast::error_code& ec) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  auto pack = [&](std::string in) {
    std::string out(deflateBound(&z, in.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FULL_FLUSH);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  const std::string head = pack(R"({"kind":"List","apiVersion":"v1","metadata":{"filler":")");
  const std::string block = pack(std::string(1 << 20, 'a'));
  deflateEnd(&z);
  std::string start = fmt::format("HTTP/{}.{} 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n"
                                  "Transfer-Encoding: chunked\r\n\r\n",
                                  version / 10, version % 10);
  asio::write(s, asio::buffer(start), ec);
  writeChunk(s, head, ec);
  std::string blocks;
  while (blocks.size() < 64 * 1024) blocks += block;
  while (!ec && !shared.stopping) writeChunk(s, blocks, ec);
}

enum class After { Next, Close, Reset };

// Acts out `fault` for one request. Next: the connection goes on with the following request.
After playFault(ServerShared& shared, Stream& stream, const Fault& fault, const Request& req, unsigned version, bool keep,
                beast::error_code& ec) {
  using K = Fault::Kind;
  switch (fault.kind) {
    case K::Delay: {
      pauseFor(shared, fault.delay);
      Answer a = answer(*shared.cluster, req);
      if (a.stream) writeStreamed(shared, stream, a, version, ec, req.path);
      else writeAnswer(stream, a, version, keep, ec);
      return keep ? After::Next : After::Close;
    }
    case K::Status: {
      if (fault.applied) (void)answer(*shared.cluster, req);
      Answer a{fault.status, fault.rawBody.empty() ? statusBody(fault.status, fault.reason, fault.message) : fault.rawBody,
               fault.rawBody.empty() ? "application/json" : "text/plain; charset=utf-8", fault.retryAfter};
      writeAnswer(stream, a, version, keep, ec);
      return After::Next;
    }
    case K::Malformed:
      // The call takes effect as a 200 says it did; only the answer is garbled.
      (void)answer(*shared.cluster, req);
      writeAnswer(stream, {200, R"({"kind":"List","items":[{"metadata":{"name":)"}, version, keep, ec);
      return After::Next;
    case K::Drop:
      if (fault.applied) (void)answer(*shared.cluster, req);
      return After::Close;
    case K::Endless:
      writeEndless(shared, stream, fault, version, ec);
      return After::Close;
    case K::Trickle:
      writeTrickle(shared, stream, bodyOf(answer(*shared.cluster, req)), fault, version, ec);
      return After::Close;
    case K::Interim:
      writeInterim(shared, stream, fault, version, ec);
      return After::Close;
    case K::GzipBomb:
      writeGzipBomb(shared, stream, version, ec);
      return After::Close;
    case K::BadTLS: {
      static const char junk[] = "HTTP/1.1 200 OK\r\n\r\nnot a TLS record";
      asio::write(beast::get_lowest_layer(stream).socket(), asio::buffer(junk, sizeof junk - 1), ec);
      return After::Close;
    }
    case K::Truncated:
    case K::Stall:
    case K::Reset: {
      Answer a = answer(*shared.cluster, req);
      if (a.stream) {
        writeStreamed(shared, stream, a, version, ec, req.path, true);
        pauseFor(shared, fault.kind == K::Stall ? fault.delay : std::chrono::milliseconds(0));
      } else {
        writePartial(shared, stream, bodyOf(a), version, fault.kind == K::Stall ? fault.delay : std::chrono::milliseconds(0));
      }
      return fault.kind == K::Reset ? After::Reset : After::Close;
    }
  }
  return After::Close;
}

}  // namespace

void serveConnection(ServerShared& shared, tcp::socket& sock) {
  int fd = sock.native_handle();
  {
    std::lock_guard lock(shared.mutex);
    shared.openFds.insert(fd);
  }
  Stream stream(std::move(sock), shared.sslContext);
  beast::error_code ec;
  stream.handshake(ssl::stream_base::server, ec);
  beast::flat_buffer buffer;
  After after = After::Next;
  while (!ec && !shared.stopping && after == After::Next) {
    http::request<http::string_body> msg;
    http::read(stream, buffer, msg, ec);
    if (ec) break;
    std::string auth(msg[http::field::authorization]);
    Request req = makeRequest(std::string(msg.method_string()), msg.target(), std::move(msg.body()));
    req.accept = std::string(msg[http::field::accept]);
    std::string expected;
    {
      std::lock_guard lock(shared.mutex);
      shared.recorded.push_back({req.method, std::string(msg.target()), req.body, auth});
      expected = "Bearer " + shared.token;
    }
    bool keep = msg.keep_alive();
    if (auth != expected) {
      writeAnswer(stream, {401, statusBody(401, "Unauthorized", "Unauthorized")}, msg.version(), keep, ec);
      continue;
    }
    if (auto fault = shared.faults.take(req.method, req.path, req.query)) {
      after = playFault(shared, stream, *fault, req, msg.version(), keep, ec);
      continue;
    }
    Answer a = answer(*shared.cluster, req);
    if (a.stream) {
      writeStreamed(shared, stream, a, msg.version(), ec, req.path);
    } else {
      if (auto* bytes = bytesCounter(shared, req.path)) *bytes += bodyOf(a).size();
      shared.allBytes += bodyOf(a).size();
      writeAnswer(stream, a, msg.version(), keep, ec);
    }
    if (!keep) after = After::Close;
  }
  if (after == After::Reset) {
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
    std::lock_guard lock(shared.mutex);
    shared.openFds.erase(fd);
  }
  beast::get_lowest_layer(stream).socket().close(ec);
}

}  // namespace simcluster
