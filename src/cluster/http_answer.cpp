#include "cluster/http_answer.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <cctype>
#include <optional>
#include <string>

#include "cluster/gzip_inflater.hpp"

namespace evenkeel {

namespace http = boost::beast::http;
using boost::beast::error_code;
using bsv = boost::beast::string_view;

struct AnswerReader::Parser : http::basic_parser<false> {
  AnswerHandlers* handlers = nullptr;
  int status = 0;
  bool gzip = false;
  std::unique_ptr<GzipInflater> inflater;
  std::optional<Error> stopped;  // why a handler or the inflater stopped the body
  uint64_t encodedBytes = 0;

  explicit Parser(AnswerHandlers* h) : handlers(h) {
    header_limit(static_cast<std::uint32_t>(maxAnswerHeaderBytes));
    body_limit(boost::none);
    eager(true);
  }

  bool informational() const { return status >= 100 && status < 200; }

  void on_request_impl(http::verb, bsv, bsv, int, error_code& ec) override { ec = http::error::bad_method; }
  void on_response_impl(int code, bsv, int, error_code&) override {
    status = code;
    if (!informational()) handlers->onStatus(code);
  }
  void on_field_impl(http::field f, bsv name, bsv value, error_code&) override {
    if (informational()) return;
    if (f == http::field::content_encoding) {
      std::string v(value);
      for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      gzip = v == "gzip" || v == "x-gzip";
    }
    handlers->onField(std::string_view(name.data(), name.size()), std::string_view(value.data(), value.size()));
  }
  void on_header_impl(error_code&) override {
    if (gzip) inflater = std::make_unique<GzipInflater>();
  }
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  size_t on_body_impl(bsv body, error_code& ec) override {
    std::string_view piece(body.data(), body.size());
    encodedBytes += piece.size();
    Result<void> r = inflater ? inflater->feed(piece, handlers->onBody) : handlers->onBody(piece);
    if (!r) {
      stopped = r.error();
      ec = http::error::body_limit;  // any error stops the parser; `stopped` says which
    }
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, bsv, error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, bsv body, error_code& ec) override { return on_body_impl(body, ec); }
  void on_finish_impl(error_code& ec) override {
    if (inflater && !inflater->complete()) {
      stopped = Error{"unexpected EOF"};
      ec = http::error::partial_message;
    }
  }
};

AnswerReader::AnswerReader(AnswerHandlers h) : handlers(std::move(h)) { restart(); }
AnswerReader::~AnswerReader() = default;

void AnswerReader::restart() { parser = std::make_unique<Parser>(&handlers); }

namespace {

std::string causeOf(const error_code& ec) {
  if (ec == http::error::header_limit)
    return "net/http: server response headers exceeded " + std::to_string(maxAnswerHeaderBytes) + " bytes; aborted";
  return "net/http: malformed HTTP response: " + ec.message();
}

}  // namespace

Result<size_t> AnswerReader::feed(std::string_view data) {
  size_t used = 0;
  while (used < data.size() && !parser->is_done()) {
    error_code ec;
    size_t n = parser->put(boost::asio::buffer(data.data() + used, data.size() - used), ec);
    used += n;
    if (ec == http::error::need_more) break;
    if (ec) {
      if (parser->stopped) return std::unexpected(*parser->stopped);
      return fail(causeOf(ec));
    }
    // A 100 Continue (or another interim answer) is followed by the real one.
    if (parser->is_done() && parser->informational()) {
      if (++interimAnswers > maxInterimAnswers) return fail("net/http: too many 1xx informational responses");
      restart();
      continue;
    }
    if (n == 0) break;
  }
  return used;
}

Result<void> AnswerReader::endOfStream() {
  if (parser->is_done()) return {};
  if (!parser->is_header_done()) return fail(parser->status == 0 && !parser->got_some() ? "EOF" : "unexpected EOF");
  error_code ec;
  parser->put_eof(ec);
  if (parser->stopped) return std::unexpected(*parser->stopped);
  if (ec) return fail("unexpected EOF");
  return {};
}

bool AnswerReader::headerDone() const { return parser->is_header_done() && !parser->informational(); }
bool AnswerReader::done() const { return parser->is_done() && !parser->informational(); }
bool AnswerReader::keepAlive() const { return parser->keep_alive(); }
uint64_t AnswerReader::encodedBodyBytes() const { return parser->encodedBytes; }

}  // namespace evenkeel
