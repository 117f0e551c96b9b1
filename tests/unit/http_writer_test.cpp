#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include "web/http_writer.hpp"

using namespace evenkeel;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// A connected pair over loopback: `server` is written to, `client` reads.
struct Pair {
  asio::io_context loop;
  tcp::socket server{loop};
  tcp::socket client{loop};
  Pair() {
    tcp::acceptor acceptor(loop, {asio::ip::make_address("127.0.0.1"), 0});
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
  }
};

// Runs `writeAnswer` on the pair's loop (on a thread of its own) while `read` reads on the caller's.
template <typename Read>
boost::beast::error_code writeWhile(Pair& p, const WebResponse& r, bool head, Read read) {
  auto done = asio::co_spawn(p.loop, writeAnswer(p.server, r, 11, true, head), asio::use_future);
  std::thread running([&] { p.loop.run(); });
  read();
  running.join();
  return done.get();
}

// Up to `n` bytes, fewer when nothing comes for ten seconds (a writer that stopped short).
std::string readExactly(tcp::socket& s, size_t n) {
  timeval wait{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string got(n, '\0');
  size_t at = 0;
  while (at < n) {
    ssize_t k = ::recv(s.native_handle(), got.data() + at, n - at, 0);
    if (k <= 0) break;
    at += static_cast<size_t>(k);
  }
  got.resize(at);
  return got;
}

}  // namespace

// An answer goes out whole and in order, whether the socket takes it at once or only after the
// reader has made room, and HEAD sends the header alone.
TEST(WriteAnswer, TheWholeAnswerArrivesWhateverTheSocketTakesAtOnce) {
  struct Case {
    const char* name;
    size_t bodyBytes;
    bool head;
    int readerWaitsMs;  // the writer fills the socket's buffers meanwhile
  } cases[] = {
      {"small", 300, false, 0},
      {"larger than both buffers, reader late", 8 << 20, false, 100},
      {"head", 8 << 20, true, 50},
      {"empty body", 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    WebResponse r;
    r.Headers = {{"Content-Type", "application/octet-stream"}};
    r.Body.resize(c.bodyBytes);
    for (size_t i = 0; i < r.Body.size(); ++i) r.Body[i] = static_cast<char>('a' + (i * 7919) % 26);
    std::string header;
    answerHeader(header, r, 11, true, r.Body.size());
    std::string got;
    auto ec = writeWhile(p, r, c.head, [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.readerWaitsMs));
      got = readExactly(p.client, header.size() + (c.head ? 0 : r.Body.size()));
    });
    EXPECT_FALSE(ec) << ec.message();
    ASSERT_EQ(got.size(), header.size() + (c.head ? 0 : r.Body.size()));
    EXPECT_EQ(got.substr(0, header.size()), header);
    EXPECT_TRUE(got.substr(header.size()) == (c.head ? std::string() : r.Body));  // not printed: megabytes
    // Nothing more was sent.
    p.client.non_blocking(true);
    char extra;
    boost::system::error_code rest;
    EXPECT_EQ(p.client.read_some(asio::buffer(&extra, 1), rest), 0u);
    EXPECT_EQ(rest, asio::error::would_block);
  }
}

// A reader that goes away while the answer is still being written ends the write with an error,
// not a wait for ever.
TEST(WriteAnswer, AReaderThatLeavesEndsTheWriteWithAnError) {
  Pair p;
  WebResponse r;
  r.Body.assign(32 << 20, 'x');
  auto ec = writeWhile(p, r, false, [&] {
    readExactly(p.client, 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    p.client.set_option(asio::socket_base::linger(true, 0));  // a reset, as a killed client sends
    p.client.close();
  });
  EXPECT_TRUE(ec == asio::error::connection_reset || ec == asio::error::broken_pipe) << ec.message();
}
