// The one writer of HTTP answers: every answer, and the header and chunks of a stream. Headers
// are written as Beast's serializer would write them (and by it, for anything unusual). Called
// on the connection's own loop thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "web/response.hpp"

namespace evenkeel {

// Writes `r` whole (only its status line and headers when `head`) in one gather write; `r` must
// live until done. `scratch` holds the status line and headers meanwhile: a connection passes
// the same string to every answer, so that it is allocated once.
boost::asio::awaitable<boost::beast::error_code> writeAnswer(boost::asio::ip::tcp::socket& sock, const WebResponse& r,
                                                             unsigned version, bool keepAlive, bool head, std::string& scratch);
boost::asio::awaitable<boost::beast::error_code> writeAnswer(boost::asio::ip::tcp::socket& sock, const WebResponse& r,
                                                             unsigned version, bool keepAlive, bool head);

// The status line and headers of `r` with a body of `bodyBytes` into `out` (replacing what it
// held): byte for byte what Beast's serializer writes for the message, Content-Length and the
// Connection field that `keepAlive` asks for included.
void answerHeader(std::string& out, const WebResponse& r, unsigned version, bool keepAlive, size_t bodyBytes);

// The status line and headers of a 200 stream: chunked on HTTP/1.1, closed at its end on 1.0.
std::string streamHeader(unsigned version, bool keepAlive, const std::vector<std::pair<std::string, std::string>>& headers);

// Writes `header` (when not empty) and then the piece made of `parts` as one chunk (HTTP/1.1) or
// as it is (1.0), in one write, without copying the parts. An empty piece writes the header alone.
boost::asio::awaitable<boost::beast::error_code> writeStreamPiece(boost::asio::ip::tcp::socket& sock, unsigned version,
                                                                  std::string_view header,
                                                                  std::span<const std::string_view> parts);

}  // namespace evenkeel
