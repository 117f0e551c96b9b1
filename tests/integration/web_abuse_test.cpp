// What browsers, scanners and broken clients send to the port: idle crowds, malformed and
// oversized requests, traversal in every encoding, stream readers that stall. The server must
// answer everyone else throughout.
#include <sys/resource.h>

#include <thread>

#include "measure/proc_status.hpp"
#include "web_fixture.hpp"

using namespace evenkeel;
using namespace std::chrono_literals;

namespace {

class WebAbuse : public Web {
 protected:
  static void SetUpTestSuite() {
    // Both ends of a thousand connections live in this process.
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = std::max<rlim_t>(r.rlim_cur, std::min<rlim_t>(r.rlim_max, 8192));
    setrlimit(RLIMIT_NOFILE, &r);
  }
  void expectStillServing() {
    auto r = get(port, "/api/nodes");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "[\"worker-1\",\"worker-2\"]\n");
  }
};

long threadCount() { return procStatus("Threads:"); }

template <typename Pred>
bool eventually(Pred p, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!p()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace

TEST_F(WebAbuse, AThousandIdleConnectionsLeaveTheServerAnswering) {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  if (r.rlim_cur < 2100) GTEST_SKIP() << "needs 2,100 descriptors, the limit is " << r.rlim_cur;
  expectStillServing();  // the cluster client's kept-alive connection now has its thread on the simulated side
  long baseline = threadCount();
  std::vector<int> idle;
  // Silent ones, ones stuck inside a request line, ones idle after a kept-alive answer.
  for (int i = 0; i < 1000; ++i) {
    int fd = connectTo(port);
    ASSERT_GE(fd, 0) << "connection " << i;
    if (i % 3 == 1) ::send(fd, "GET /api/no", 11, MSG_NOSIGNAL);
    if (i % 3 == 2) {
      std::string req = "GET /api/config HTTP/1.1\r\nHost: x\r\n\r\n";
      ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    }
    idle.push_back(fd);
  }
  // A thread for each (give or take the odd helper thread of the runtime starting or ending).
  ASSERT_TRUE(eventually([&] { return threadCount() >= baseline + 995; }, 20s)) << threadCount() << " vs " << baseline;
  for (int i = 0; i < 20; ++i) expectStillServing();
  // The kept-alive ones got their answers too.
  EXPECT_NE(readFor(idle[2], 1s).find("\"animationDurationMs\""), std::string::npos);

  for (int fd : idle) ::close(fd);
  // Every connection's thread ends once its client has gone.
  EXPECT_TRUE(eventually([&] { return threadCount() <= baseline; }, 20s)) << threadCount() << " vs " << baseline;
  expectStillServing();
}

TEST_F(WebAbuse, MalformedAndOversizedRequestsAreRefusedAndTheServerGoesOn) {
  const std::string big(70 * 1024, 'a');
  std::string manyHeaders;
  for (int i = 0; i < 8000; ++i) manyHeaders += "X-" + std::to_string(i) + ": v\r\n";
  struct Case {
    const char* name;
    std::string raw;
    int status;
  } cases[] = {
      {"garbage", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 400},
      {"no version", "GET /\r\n\r\n", 400},
      {"unknown version", "GET / HTTP/7.3\r\nHost: x\r\n\r\n", 400},
      {"blank in target", "GET /a b HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"control byte in target", std::string("GET /a\x01 HTTP/1.1\r\nHost: x\r\n\r\n"), 400},
      {"NUL in target", "GET /%00 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 400},
      {"bad escape in target", "GET /%zz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 400},
      {"header without colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", 400},
      {"blank before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", 400},
      {"two lengths", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
      {"length not a number", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n", 400},
      {"negative length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", 400},
      {"bad chunk size", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"huge request line", "GET /" + big + " HTTP/1.1\r\nHost: x\r\n\r\n", 431},
      {"huge header", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + big + "\r\n\r\n", 431},
      {"many headers", "GET / HTTP/1.1\r\nHost: x\r\n" + manyHeaders + "\r\n", 431},
      {"huge declared body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999\r\n\r\n", 413},
      {"huge chunked body", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n200000\r\n" + std::string(1 << 21, 'b'), 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = httpExchange(port, c.raw);
    EXPECT_EQ(r.status, c.status) << r.head;
    EXPECT_NE(r.head.find("Connection: close"), std::string::npos) << r.head;
    expectStillServing();
  }
  // A request that stops halfway: refused when the client gives up sending.
  int fd = connectTo(port);
  ::send(fd, "GET /api/nodes HTTP/1.1\r\nHo", 28, MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  EXPECT_TRUE(readFor(fd, 3s).starts_with("HTTP/1.1 400 Bad Request\r\n"));
  ::close(fd);
  expectStillServing();
}

TEST_F(WebAbuse, NoEncodingOfTraversalReachesOutsideTheRoot) {
  const char* targets[] = {
      "/../secret.txt", "/../../secret.txt", "/assets/../../secret.txt", "//../secret.txt",
      "/%2e%2e/secret.txt", "/%2E%2E/secret.txt", "/.%2e/secret.txt", "/%2e./secret.txt",
      "/..%2fsecret.txt", "/..%2Fsecret.txt", "/%2e%2e%2fsecret.txt", "/assets/%2e%2e%2f%2e%2e%2fsecret.txt",
      "/..%5csecret.txt", "/..\\secret.txt", "/%252e%252e/secret.txt", "/%c0%ae%c0%ae/secret.txt",
      "/%e0%80%ae%e0%80%ae/secret.txt", "/.../secret.txt", "/./../secret.txt", "/assets/./../../secret.txt",
      "/%2e%2e%00/secret.txt", "/..;/secret.txt", "http://x/../secret.txt", "/web/../secret.txt",
      "/assets/..%2f..%2fsecret.txt", "/%2f%2e%2e%2fsecret.txt",
  };
  for (const char* t : targets) {
    SCOPED_TRACE(t);
    Reply r = get(port, t);
    EXPECT_TRUE(r.status == 301 || r.status == 400 || r.status == 404) << r.status;
    EXPECT_EQ(r.body.find("outside the root"), std::string::npos);
    // A redirect leads to a clean path, which must stay inside as well.
    if (r.status == 301) {
      std::string loc = r.header("Location");
      ASSERT_FALSE(loc.empty());
      if (loc.starts_with("./")) loc = "/" + loc.substr(2);
      Reply next = get(port, loc);
      EXPECT_EQ(next.body.find("outside the root"), std::string::npos) << loc;
      EXPECT_TRUE(next.status == 200 || next.status == 404) << loc << " " << next.status;
    }
  }
  expectStillServing();
}

TEST_F(WebAbuse, StreamReadersThatStallDoNotHoldUpMovesOrOtherClients) {
  std::string req = "GET /api/stream HTTP/1.1\r\nHost: x\r\n\r\n";
  auto subscribe = [&](int rcvbuf) {
    int fd = connectTo(port, rcvbuf);
    EXPECT_GE(fd, 0);
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    return fd;
  };
  int never = subscribe(4096);  // never reads a byte
  int slow = subscribe(4096);   // reads a little now and then
  int keen = subscribe(0);      // reads everything at once
  ASSERT_TRUE(eventually([&] { return bus->SubscriberCount() == 3; }));

  // Far more than the never-reading client's socket buffers hold.
  const std::string padding(2000, 'p');
  std::thread emitter([&] {
    for (int i = 0; i < 3000; ++i) {
      bus->Emit(PodMoveEvent{.Namespace = "shop", .Pod = "web-" + std::to_string(i) + "-" + padding,
                             .FromNode = "worker-1", .ToNode = "worker-2", .Reason = "node-utilization-imbalance"});
      if (i % 100 == 99) std::this_thread::sleep_for(5ms);
    }
  });
  std::string keenGot, slowGot;
  std::thread keenReader([&] {
    auto end = std::chrono::steady_clock::now() + 20s;
    while (keenGot.find("last-move") == std::string::npos && std::chrono::steady_clock::now() < end)
      keenGot += readFor(keen, 100ms);
  });
  for (int i = 0; i < 50; ++i) {
    char buf[256];
    pollfd p{slow, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) {
      ssize_t n = ::recv(slow, buf, sizeof buf, 0);
      if (n > 0) slowGot.append(buf, static_cast<size_t>(n));
    }
  }
  emitter.join();  // Emit never waits for a reader
  // A reader that keeps up may lose moves only while its queue is full; once the flood is over
  // it gets the next one.
  std::this_thread::sleep_for(300ms);
  bus->Emit(PodMoveEvent{.Namespace = "shop", .Pod = "last-move", .FromNode = "worker-1", .ToNode = "worker-2"});
  keenReader.join();
  EXPECT_NE(keenGot.find("last-move"), std::string::npos) << "the keen reader missed the move after the flood";
  EXPECT_GT(keenGot.size(), 100 * padding.size());
  EXPECT_TRUE(slowGot.starts_with("HTTP/1.1 200 OK\r\n"));
  expectStillServing();
  EXPECT_EQ(get(port, "/api/events").status, 200);

  // Going away frees the stalled writers too.
  ::close(never);
  ::close(slow);
  ::close(keen);
  EXPECT_TRUE(eventually([&] { return bus->SubscriberCount() == 0; }, 10s)) << bus->SubscriberCount();
}
