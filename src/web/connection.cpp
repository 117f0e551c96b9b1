#include "web/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <tuple>
#include <chrono>

#include "metrics/service_metrics.hpp"
#include "web/http_writer.hpp"
#include "web/stream_connection.hpp"
#include "web/transfer_coding.hpp"

namespace evenkeel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// A request body that is counted and dropped: the parser hands over what is in the read buffer
// and the buffer is reused, so a body costs no memory whatever its size.
struct DiscardBody {
  struct value_type {};
  struct reader {
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class Buffers>
    size_t put(const Buffers& buffers, beast::error_code& ec) {
      ec = {};
      return beast::buffer_bytes(buffers);
    }
    void finish(beast::error_code& ec) { ec = {}; }
  };
};

using Parser = http::request_parser<DiscardBody>;

// After an answer that leaves input unread: closing at once would reset the connection and could
// destroy the answer before the client has read it. Stop sending, read and drop what still comes
// for a little while (bounded in bytes and time), then close.
asio::awaitable<void> closeAfterRefusal(tcp::socket& sock) {
  beast::error_code ec;
  sock.shutdown(tcp::socket::shutdown_send, ec);
  auto token = asio::as_tuple(asio::use_awaitable);
  auto drain = [&]() -> asio::awaitable<void> {
    thread_local char sinkBytes[4096];  // written by this thread's reads only; never read
    for (size_t left = 256 * 1024; left > 0;) {
      auto [e, n] = co_await sock.async_read_some(asio::buffer(sinkBytes), token);
      if (e) break;
      left -= std::min(left, n);
    }
  };
  asio::steady_timer limit(sock.get_executor(), std::chrono::seconds(1));
  co_await (drain() || limit.async_wait(token));
}

// Reads what has come of the next request without waiting: nothing when it would wait.
beast::error_code readWhatHasCome(tcp::socket& sock, beast::flat_buffer& buffer) {
  beast::error_code ec;
  size_t n = sock.read_some(buffer.prepare(beast::read_size(buffer, 65536)), ec);
  if (!ec) buffer.commit(n);
  return ec;
}

bool wouldWait(const beast::error_code& ec) { return ec == asio::error::would_block || ec == asio::error::try_again; }

bool isFatalReadEnd(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset;
}

// A refusal for a request that could not be read, or nothing when the client just went away.
std::optional<WebResponse> refusalFor(const beast::error_code& ec, bool unframed, const ConnectionEntry& entry,
                                      const beast::flat_buffer& buffer, const Parser& parser) {
  if (unframed) return textError(400, "400 Bad Request");
  if (entry.timedOutMidRequest()) return textError(408, "408 Request Timeout");
  if (isFatalReadEnd(ec)) return std::nullopt;
  if (ec == http::error::header_limit) return textError(431, "431 Request Header Fields Too Large");
  if (ec == http::error::body_limit) return textError(413, "413 Request Entity Too Large");
  if (buffer.size() > 0 || parser.got_some()) return textError(400, "400 Bad Request");
  return std::nullopt;
}

// The answer made here (`local`), or one made on a worker and shared with other requests.
asio::awaitable<std::shared_ptr<const WebResponse>> answerFor(const ConnectionPlace& place, RouteChoice& choice,
                                                              const WebRequest& req, WebResponse& local) {
  if (choice.Answered) {
    local = std::move(*choice.Answered);
    co_return nullptr;
  }
  if (!choice.Chosen) {
    local = staticAnswer(place.Context, req);
    co_return nullptr;
  }
  const Route& r = *choice.Chosen;
  if (r.Runs == RunsOn::Loop) {
    local = r.Answer(place.Context, req);
    co_return nullptr;
  }
  // The worker may run after this coroutine's request is gone: it gets copies of what it reads.
  std::function<WebResponse()> job = [&ctx = place.Context, answer = r.Answer, path = std::string(req.Path), query = std::string(req.RawQuery),
              fields = http::fields(req.Fields), head = req.Head] {
    return answer(ctx, WebRequest{.Path = path, .RawQuery = query, .Fields = fields, .Head = head});
  };
  if (r.ShareIdentical) co_return co_await answerShared(place.Workers, r.Shared, std::move(job));
  co_return co_await answerOnWorkers(place.Workers, std::move(job));
}

}  // namespace

asio::awaitable<void> serveConnection(const ConnectionPlace& place, ConnectionList& list, tcp::socket sock) {
  metrics::WebConnectionOpen counted;
  ConnectionEntry entry(list, sock);
  beast::error_code nonBlocking;
  sock.non_blocking(true, nonBlocking);  // reads and writes that would wait say so instead
  auto token = asio::as_tuple(asio::use_awaitable);
  beast::flat_buffer buffer(2 * maxHeaderBytes);
  std::string header;  // each answer's status line and headers, in turn
  for (;;) {
    Parser parser;
    parser.header_limit(maxHeaderBytes);
    parser.body_limit(maxBodyBytes);
    entry.waiting(buffer, parser);
    // The first bytes of a request are waited for here, not inside a read: until they are read
    // they stay in the kernel, where shedding sees them (connection_list.hpp); a read in flight
    // would hold them where nothing can tell them from an idle connection's.
    beast::error_code ec;
    size_t n = 0;
    while (buffer.size() == 0 && wouldWait(ec = readWhatHasCome(sock, buffer))) {
      ec = std::get<0>(co_await sock.async_wait(tcp::socket::wait_read, token));
      if (ec) break;
    }
    // A header that has come whole is parsed at once (the socket does not block); the rest of
    // one is read as it comes.
    if (!ec) http::read_header(sock, buffer, parser, ec);
    if (wouldWait(ec)) std::tie(ec, n) = co_await http::async_read_header(sock, buffer, parser, token);
    auto& req = parser.get();
    // A body whose end cannot be found: what follows it cannot be read as the next request.
    bool unframed = !ec && !framedByKnownCoding(req.base(), req.version());
    // With "Expect: 100-continue" the client waits before sending its body, and no route reads
    // one: answer at once, and close, as the body may still come.
    bool expectsContinue = !ec && !parser.is_done() && beast::iequals(req[http::field::expect], "100-continue");
    if (!ec && !unframed && !parser.is_done() && !expectsContinue) std::tie(ec, n) = co_await http::async_read(sock, buffer, parser, token);
    entry.busy();
    if (ec || unframed) {
      if (entry.Ended == ConnectionEntry::End::Closed) break;  // idle too long, or shed
      if (auto refusal = refusalFor(ec, unframed, entry, buffer, parser)) {
        (void)co_await writeAnswer(sock, *refusal, 11, false, false);
        co_await closeAfterRefusal(sock);
      }
      break;
    }
    // A kept-alive connection that once read a large header gives the memory back.
    if (buffer.size() == 0 && buffer.capacity() > 4096) buffer.shrink_to_fit();

    std::string_view target(req.target().data(), req.target().size());
    RouteChoice choice = chooseRoute(place.Routes, target);
    bool head = req.method() == http::verb::head;
    bool keepAlive = req.keep_alive() && !expectsContinue;
    WebRequest request{.Path = choice.Path, .RawQuery = choice.RawQuery, .Fields = req.base(), .Head = head};
    if (!choice.Answered && choice.Chosen && choice.Chosen->Stream) {
      boost::system::error_code ignored;
      sock.set_option(boost::asio::socket_base::send_buffer_size(streamSendBufferBytes), ignored);
      StreamConnection conn{.Socket = sock, .Version = req.version(), .Head = head, .KeepAlive = keepAlive};
      bool goOn = co_await choice.Chosen->Stream(place.Context, conn);
      if (!goOn || !keepAlive) break;
      continue;
    }
    WebResponse local;
    auto shared = co_await answerFor(place, choice, request, local);
    ec = co_await writeAnswer(sock, shared ? *shared : local, req.version(), keepAlive, head, header);
    if (ec) break;
    if (expectsContinue) {
      co_await closeAfterRefusal(sock);
      break;
    }
    if (!keepAlive) break;
  }
  beast::error_code ignored;
  sock.shutdown(tcp::socket::shutdown_both, ignored);
}

}  // namespace evenkeel
