#include "web/http_writer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_cat.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/write.hpp>

namespace evenkeel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

asio::awaitable<beast::error_code> writeAnswer(asio::ip::tcp::socket& sock, const WebResponse& r, unsigned version,
                                               bool keepAlive, bool head) {
  using Body = http::span_body<const char>;
  http::response<Body> res{static_cast<http::status>(r.Status), version};
  for (const auto& [k, v] : r.Headers) res.set(k, v);
  res.keep_alive(keepAlive);
  const std::string& body = r.SharedBody ? *r.SharedBody : r.Body;
  res.body() = Body::value_type(body.data(), body.size());
  res.prepare_payload();
  http::response_serializer<Body> sr{res};
  auto token = asio::as_tuple(asio::use_awaitable);
  auto [ec, n] = head ? co_await http::async_write_header(sock, sr, token) : co_await http::async_write(sock, sr, token);
  co_return ec;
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
  http::response_serializer<http::empty_body> sr{res};
  sr.split(true);
  std::string out;
  beast::error_code ec;
  while (!ec && !sr.is_header_done()) {
    sr.next(ec, [&](beast::error_code&, const auto& buffers) {
      for (auto b : beast::buffers_range_ref(buffers)) out.append(static_cast<const char*>(b.data()), b.size());
      sr.consume(beast::buffer_bytes(buffers));
    });
  }
  return out;
}

asio::awaitable<beast::error_code> writeStreamPiece(asio::ip::tcp::socket& sock, unsigned version, std::string_view header,
                                                    std::span<const std::string_view> parts) {
  auto token = asio::as_tuple(asio::use_awaitable);
  auto head = asio::buffer(header.data(), header.size());
  std::vector<asio::const_buffer> piece;
  for (auto p : parts) {
    if (!p.empty()) piece.push_back(asio::buffer(p.data(), p.size()));
  }
  if (piece.empty()) {  // an empty chunk would end the stream
    auto [ec, n] = co_await asio::async_write(sock, head, token);
    co_return ec;
  }
  if (version < 11) {
    piece.insert(piece.begin(), head);
    auto [ec, n] = co_await asio::async_write(sock, piece, token);
    co_return ec;
  }
  auto [ec, n] = co_await asio::async_write(sock, beast::buffers_cat(head, http::make_chunk(piece)), token);
  co_return ec;
}

}  // namespace evenkeel
