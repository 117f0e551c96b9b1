// What browsers, scanners and broken clients send to the port: idle crowds, malformed and
// oversized requests, traversal in every encoding, stream readers that stall. The server must
// answer everyone else throughout.
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>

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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool memoryIsMeasurable = false;  // the sanitizers' shadow memory and quarantine dwarf it
#else
constexpr bool memoryIsMeasurable = true;
#endif

// Every kind of client that holds a connection without finishing with it: silent ones, ones
// that send a request a byte at a time, ones stalled inside a large body, ones kept alive after
// an answer, and stream readers that never read. None of them costs a thread, and together
// they cost a few kilobytes each.
TEST_F(WebAbuse, ACrowdThatHoldsConnectionsCostsNoThreadsAndLittleMemory) {
  constexpr int perKind = 250;
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  if (r.rlim_cur < 6 * perKind * 2 + 200) GTEST_SKIP() << "needs more descriptors, the limit is " << r.rlim_cur;
  expectStillServing();  // the cluster client's kept-alive connection exists from here on
  const long threads = threadCount();
  const long rss = procStatus("VmRSS:");
  const std::string bodyPart(64 * 1024, 'b');
  const std::string padding(2000, 'p');
  std::vector<int> silent, slow, stalledBody, keptAlive, neverReading;
  for (int i = 0; i < perKind; ++i) {
    silent.push_back(connectTo(port));
    slow.push_back(connectTo(port));
    ::send(slow.back(), "G", 1, MSG_NOSIGNAL);
    stalledBody.push_back(connectTo(port));
    std::string head = "POST /api/config HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n";
    ::send(stalledBody.back(), head.data(), head.size(), MSG_NOSIGNAL);
    ::send(stalledBody.back(), bodyPart.data(), bodyPart.size(), MSG_NOSIGNAL);
    keptAlive.push_back(connectTo(port));
    std::string req = "GET /api/config HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(keptAlive.back(), req.data(), req.size(), MSG_NOSIGNAL);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string stream = "GET /api/stream HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(fd, stream.data(), stream.size(), MSG_NOSIGNAL);
    neverReading.push_back(fd);
  }
  for (const auto& kind : {silent, slow, stalledBody, keptAlive}) {
    for (int fd : kind) ASSERT_GE(fd, 0);
  }
  ASSERT_TRUE(eventually([&] { return bus->SubscriberCount() == perKind; }, 20s)) << bus->SubscriberCount();
  // The slow ones go on, a byte at a time; the stream readers' queues and send buffers fill up.
  for (char c : std::string("ET /api/con")) {
    for (int fd : slow) ::send(fd, &c, 1, MSG_NOSIGNAL);
    for (int i = 0; i < 20; ++i)
      bus->Emit(PodMoveEvent{.Namespace = "shop", .Pod = "web-" + padding, .FromNode = "worker-1", .ToNode = "worker-2"});
    expectStillServing();
  }
  EXPECT_LE(threadCount(), threads + 1) << "threads grew with the crowd";  // the odd runtime helper aside
  if (memoryIsMeasurable) {
    long perConnection = (procStatus("VmRSS:") - rss) * 1024 / (5 * perKind);
    EXPECT_LT(perConnection, 8 * 1024) << "bytes of RSS per held connection";
  }
  EXPECT_NE(readFor(keptAlive[0], 1s).find("\"animationDurationMs\""), std::string::npos);

  for (const auto& kind : {silent, slow, stalledBody, keptAlive, neverReading}) {
    for (int fd : kind) ::close(fd);
  }
  EXPECT_TRUE(eventually([&] { return bus->SubscriberCount() == 0; }, 20s)) << bus->SubscriberCount();
  expectStillServing();
}

// With fewer descriptors than clients, the server stops accepting for a while, says so once,
// serves the connections it has, and takes the rest once some go.
TEST_F(WebAbuse, OutOfDescriptorsTheServerBacksOffAndRecovers) {
#if defined(__SANITIZE_ADDRESS__)
  // The ASan build has UBSan too, whose type checks test memory through a pipe: with every
  // descriptor taken on purpose they fail and report at random. The plain and TSan builds run it.
  GTEST_SKIP() << "needs free descriptors for the sanitizer's own checks";
#endif
  LogCapture log;
  int kept = connectTo(port);  // a client that came before the crowd
  ASSERT_GE(kept, 0);
  const std::string config = "GET /api/config HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(kept, config.data(), config.size(), MSG_NOSIGNAL);
  ASSERT_NE(readFor(kept, 300ms).find("animationDurationMs"), std::string::npos);
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  long open = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++open;
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(open + 64);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);

  // The crowd lives in a child, whose descriptors do not count against this process.
  pid_t child = ::fork();
  if (child == 0) {
    ::close(gate[1]);
    setrlimit(RLIMIT_NOFILE, &saved);
    for (int i = 0; i < 200; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) break;
    }
    char c;
    (void)!::read(gate[0], &c, 1);  // holds them until the parent closes its end
    ::_exit(0);
  }
  ::close(gate[0]);
  auto backoffLines = [&] {
    size_t n = 0;
    for (const auto& l : log.all()) n += l.starts_with("http: Accept error: ");
    return n;
  };
  EXPECT_TRUE(eventually([&] { return backoffLines() > 0; }, 10s)) << "no backoff line";
  // The connection it had is served meanwhile; a stream, which needs a descriptor of its own
  // to wait on, is refused with a 500 and a log line, and the connection closes.
  ::send(kept, config.data(), config.size(), MSG_NOSIGNAL);
  EXPECT_NE(readFor(kept, 300ms).find("animationDurationMs"), std::string::npos);
  const std::string stream = "GET /api/stream HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(kept, stream.data(), stream.size(), MSG_NOSIGNAL);
  std::string refused = readFor(kept, 1s);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 500 Internal Server Error\r\n")) << refused;
  EXPECT_TRUE(refused.ends_with("event stream unavailable\n")) << refused;
  EXPECT_EQ(log.count("Refused a new event stream: no wake-up descriptor: Too many open files"), 1u);
  EXPECT_EQ(bus->SubscriberCount(), 0u);

  ::close(gate[1]);  // the crowd goes
  int status = 0;
  ::waitpid(child, &status, 0);
  // Still within the tight limit: new clients are taken again.
  EXPECT_TRUE(eventually([&] { return get(port, "/api/config").status == 200; }, 10s));
  EXPECT_EQ(backoffLines(), 1u) << "one line for the episode";
  setrlimit(RLIMIT_NOFILE, &saved);
  ::close(kept);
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
