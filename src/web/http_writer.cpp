#include "web/http_writer.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_cat.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

namespace evenkeel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// What Beast's serializer writes up to the body, appended to `out`.
void appendSerializedHeader(std::string& out, http::response<http::empty_body>& res) {
  http::response_serializer<http::empty_body> sr{res};
  sr.split(true);
  beast::error_code ec;
  while (!ec && !sr.is_header_done()) {
    sr.next(ec, [&](beast::error_code&, const auto& buffers) {
      for (auto b : beast::buffers_range_ref(buffers)) out.append(static_cast<const char*>(b.data()), b.size());
      sr.consume(beast::buffer_bytes(buffers));
    });
  }
}

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

// Headers that Beast would write as they are, in the order given: no name twice (a later
// one replaces the earlier), none of the fields the message's framing sets, no value that
// Beast trims.
bool writtenAsGiven(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (size_t i = 0; i < headers.size(); ++i) {
    const auto& [name, value] = headers[i];
    if (beast::iequals(name, "Connection") || beast::iequals(name, "Content-Length") ||
        beast::iequals(name, "Transfer-Encoding"))
      return false;
    if (!value.empty() && (isSpaceOrTab(value.front()) || isSpaceOrTab(value.back()))) return false;
    for (size_t j = 0; j < i; ++j) {
      if (beast::iequals(name, headers[j].first)) return false;
    }
  }
  return true;
}

}  // namespace

void answerHeader(std::string& out, const WebResponse& r, unsigned version, bool keepAlive, size_t bodyBytes) {
  out.clear();
  auto status = static_cast<http::status>(r.Status);
  if (!writtenAsGiven(r.Headers) || r.Status < 100 || r.Status > 999 || (version != 10 && version != 11)) {
    http::response<http::empty_body> res{status, version};
    for (const auto& [k, v] : r.Headers) res.set(k, v);
    res.keep_alive(keepAlive);
    res.content_length(bodyBytes);
    appendSerializedHeader(out, res);
    return;
  }
  out += version == 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  out += std::to_string(r.Status);
  out += ' ';
  auto reason = http::obsolete_reason(status);
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& [k, v] : r.Headers) {
    out += k;
    out += ": ";
    out += v;
    out += "\r\n";
  }
  if (version == 11 && !keepAlive) out += "Connection: close\r\n";
  if (version == 10 && keepAlive) out += "Connection: keep-alive\r\n";
  out += "Content-Length: ";
  out += std::to_string(bodyBytes);
  out += "\r\n\r\n";
}

namespace {

// Writes `buffers` whole: at once where the socket's buffer takes them (nearly every answer and
// frame), through the loop only for what it could not take. A write that Asio finishes at once
// still has its completion posted, and before running it the loop polls the kernel for events:
// one epoll_wait more per answer, and the client's next request, found by that poll before the
// read for it was started, then read through a posted completion too (and another poll).
template <typename Buffers>
asio::awaitable<beast::error_code> writeWhole(asio::ip::tcp::socket& sock, const Buffers& buffers) {
  beast::error_code ec;
  if (!sock.non_blocking()) sock.non_blocking(true, ec);  // write_some then never waits
  if (ec) co_return ec;
  const size_t n = sock.write_some(buffers, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
  if (ec || n == asio::buffer_size(buffers)) co_return ec;
  beast::buffers_suffix<Buffers> rest(buffers);
  rest.consume(n);
  auto [e, written] = co_await asio::async_write(sock, rest, asio::as_tuple(asio::use_awaitable));
  co_return e;
}

}  // namespace

asio::awaitable<beast::error_code> writeAnswer(asio::ip::tcp::socket& sock, const WebResponse& r, unsigned version,
                                               bool keepAlive, bool head, std::string& scratch) {
  const std::string& body = r.SharedBody ? *r.SharedBody : r.Body;
  answerHeader(scratch, r, version, keepAlive, body.size());
  std::array<asio::const_buffer, 2> whole{asio::buffer(scratch), asio::buffer(body)};
  if (head || body.empty()) co_return co_await writeWhole(sock, asio::buffer(scratch));
  co_return co_await writeWhole(sock, whole);
}

asio::awaitable<beast::error_code> writeAnswer(asio::ip::tcp::socket& sock, const WebResponse& r, unsigned version,
                                               bool keepAlive, bool head) {
  std::string scratch;
  co_return co_await writeAnswer(sock, r, version, keepAlive, head, scratch);
}

std::string streamHeader(unsigned version, bool keepAlive, const std::vector<std::pair<std::string, std::string>>& headers) {
  http::response<http::empty_body> res{http::status::ok, version};
  for (const auto& [k, v] : headers) res.set(k, v);
  if (version >= 11) {
    res.chunked(true);
    if (!keepAlive) res.keep_alive(false);
  } else {
    res.set(http::field::connection, "close");
  }
  std::string out;
  appendSerializedHeader(out, res);
  return out;
}

asio::awaitable<beast::error_code> writeStreamPiece(asio::ip::tcp::socket& sock, unsigned version, std::string_view header,
                                                    std::span<const std::string_view> parts) {
  auto head = asio::buffer(header.data(), header.size());
  std::vector<asio::const_buffer> piece;
  for (auto p : parts) {
    if (!p.empty()) piece.push_back(asio::buffer(p.data(), p.size()));
  }
  if (piece.empty()) co_return co_await writeWhole(sock, head);  // an empty chunk would end the stream
  if (version < 11) {
    piece.insert(piece.begin(), head);
    co_return co_await writeWhole(sock, piece);
  }
  co_return co_await writeWhole(sock, beast::buffers_cat(head, http::make_chunk(piece)));
}

}  // namespace evenkeel
