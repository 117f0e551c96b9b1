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

// Descriptors in use by this process, sockets of both ends included.
long openDescriptors() {
  long open = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++open;
  return open;
}

// Lowers this process's soft limit of descriptors to what it has open plus `room`, and puts it
// back when it goes.
struct TightDescriptorLimit {
  explicit TightDescriptorLimit(long room) {
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(openDescriptors() + room);
    ok = setrlimit(RLIMIT_NOFILE, &tight) == 0;
  }
  ~TightDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved); }
  rlimit saved{};
  bool ok = false;
};

// A crowd of `n` connections to `port` made one after another in a child process, whose
// descriptors do not count against this one's; each sends `first` (if any). On release() the
// child reports which of its connections the server had closed ('x') and which it still held
// ('o'), in the order they were made, and goes away with them.
struct ChildCrowd {
  ChildCrowd(unsigned short port, int n, std::string_view first, const rlimit& limit) {
    EXPECT_EQ(::pipe(gate), 0);
    EXPECT_EQ(::pipe(report), 0);
    pid = ::fork();
    if (pid != 0) {
      ::close(gate[0]);
      ::close(report[1]);
      return;
    }
    ::close(gate[1]);
    ::close(report[0]);
    // No allocation from here on: another thread may have held the allocator's lock at the fork.
    setrlimit(RLIMIT_NOFILE, &limit);
    static int fds[1024];
    static char states[1024];
    int made = 0;
    for (; made < std::min(n, 1024); ++made) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) break;
      if (!first.empty()) (void)!::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
      fds[made] = fd;
    }
    char c;
    (void)!::read(gate[0], &c, 1);  // holds them until the parent lets go
    for (int i = 0; i < made; ++i) {
      pollfd p{fds[i], POLLIN, 0};
      char b;
      bool closed = ::poll(&p, 1, 0) > 0 && ::recv(fds[i], &b, 1, MSG_DONTWAIT) <= 0;
      states[i] = closed ? 'x' : 'o';
    }
    (void)!::write(report[1], states, static_cast<size_t>(made));
    ::_exit(0);
  }
  std::string release() {
    if (pid <= 0) return {};
    ::close(gate[1]);
    std::string states;
    char buf[1024];
    for (ssize_t got; (got = ::read(report[0], buf, sizeof buf)) > 0;) states.append(buf, static_cast<size_t>(got));
    ::close(report[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = 0;
    return states;
  }
  ~ChildCrowd() { release(); }
  int gate[2] = {-1, -1};
  int report[2] = {-1, -1};
  pid_t pid = 0;
};

size_t acceptErrorLines(LogCapture& log) {
  size_t n = 0;
  for (const auto& l : log.all()) n += l.starts_with("http: Accept error: ");
  return n;
}

// With fewer descriptors than clients and none of them idle (each has sent part of a request),
// the server stops accepting for a while, says so once however long it lasts, serves the
// connections it has, and takes the rest once some go.
TEST_F(WebAbuse, OutOfDescriptorsTheServerBacksOffAndRecovers) {
#if defined(__SANITIZE_ADDRESS__)
  // The ASan build has UBSan too, whose type checks test memory through a pipe: with every
  // descriptor taken on purpose they fail and report at random. The plain and TSan builds run it.
  GTEST_SKIP() << "needs free descriptors for the sanitizer's own checks";
#endif
  LogCapture log;
  // A client that came before the crowd, halfway through its request (so not idle, not shed).
  int kept = connectTo(port);
  ASSERT_GE(kept, 0);
  const std::string config = "GET /api/config HTTP/1.1\r\nHost: x\r\n";
  ::send(kept, config.data(), config.size(), MSG_NOSIGNAL);
  ASSERT_TRUE(eventually([&] { return get(port, "/api/config").status == 200; }));
  TightDescriptorLimit tight(64);
  ASSERT_TRUE(tight.ok);
  ChildCrowd crowd(port, 200, "G", tight.saved);
  EXPECT_TRUE(eventually([&] { return acceptErrorLines(log) > 0; }, 10s)) << "no backoff line";
  // The connection it had is served meanwhile; a stream sent right behind the request, which
  // needs a descriptor of its own to wait on, is refused with a 500 and a log line, and the
  // connection closes.
  const std::string rest = "\r\nGET /api/stream HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(kept, rest.data(), rest.size(), MSG_NOSIGNAL);
  std::string answers = readFor(kept, 3s);
  EXPECT_NE(answers.find("animationDurationMs"), std::string::npos) << answers;
  EXPECT_NE(answers.find("HTTP/1.1 500 Internal Server Error\r\n"), std::string::npos) << answers;
  EXPECT_TRUE(answers.ends_with("event stream unavailable\n")) << answers;
  EXPECT_EQ(log.count("Refused a new event stream: no wake-up descriptor: Too many open files"), 1u);
  EXPECT_EQ(bus->SubscriberCount(), 0u);
  // Long enough for the pause between tries to reach its ceiling of a second and go on at it:
  // still the one line.
  std::this_thread::sleep_for(3500ms);
  EXPECT_EQ(acceptErrorLines(log), 1u) << "one line while it lasts";

  std::string states = crowd.release();  // the crowd goes
  EXPECT_EQ(states.find('x'), std::string::npos) << "a connection that was not idle was closed: " << states;
  // Still within the tight limit: new clients are taken again.
  EXPECT_TRUE(eventually([&] { return get(port, "/api/config").status == 200; }, 10s));
  EXPECT_EQ(acceptErrorLines(log), 1u) << "one line for the episode";
  ::close(kept);
  expectStillServing();
}

class WebOneLoop : public WebAbuse {
 protected:
  evenkeel::WebServerOptions webOptions() const override { return {.loops = 1}; }
};

// A crowd of idle connections larger than the descriptors: the server closes the longest idle
// ones to take new clients, so a probe or a scrape that comes later is answered while the crowd
// stays.
TEST_F(WebOneLoop, OutOfDescriptorsTheLongestIdleConnectionsAreClosedFirst) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs free descriptors for the sanitizer's own checks";
#endif
  LogCapture log;
  int early = connectTo(port);  // kept alive after an answer, before the crowd: the longest idle
  ASSERT_GE(early, 0);
  const std::string config = "GET /api/config HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(early, config.data(), config.size(), MSG_NOSIGNAL);
  ASSERT_NE(readFor(early, 1s).find("animationDurationMs"), std::string::npos);
  TightDescriptorLimit tight(48);
  ASSERT_TRUE(tight.ok);
  ChildCrowd crowd(port, 150, "", tight.saved);
  ASSERT_TRUE(eventually([&] { return acceptErrorLines(log) > 0; }, 10s)) << "the crowd never filled the descriptors";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(get(port, "/api/config").status, 200) << "a new client while the crowd stays";
  EXPECT_EQ(readFor(early, 1s), "") << "the longest idle connection was not closed";
  std::string states = crowd.release();
  ASSERT_EQ(states.size(), 150u);
  // Closed oldest first: every connection closed was made before every one still held.
  size_t firstHeld = states.find('o');
  EXPECT_GT(states.find('o'), 0u) << states;
  if (firstHeld != std::string::npos) {
    EXPECT_EQ(states.find('x', firstHeld), std::string::npos) << states;
  }
  ::close(early);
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
      // Transfer codings other than chunked alone leave the body's end unknown.
      {"unknown transfer coding", "POST /api/config HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 400},
      {"chunked not last", "POST /api/config HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n", 400},
      {"chunked twice", "POST /api/config HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"coding before chunked", "POST /api/config HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 400},
      {"chunked with a parameter", "POST /api/config HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked;x=1\r\n\r\n0\r\n\r\n", 400},
      {"transfer coding in HTTP/1.0", "POST /api/config HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"chunked and a length", "POST /api/config HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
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
  // Chunked alone, in any case and with blanks around it, is read and dropped, and the
  // connection goes on to the next request.
  {
    int c = connectTo(port);
    std::string two = "POST /api/config HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:  Chunked \r\n\r\n5\r\nhello\r\n0\r\n\r\n"
                      "GET /api/config HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ::send(c, two.data(), two.size(), MSG_NOSIGNAL);
    std::string got = readFor(c, 3s);
    ::close(c);
    size_t first = got.find("HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(first, 0u) << got;
    EXPECT_NE(got.find("HTTP/1.1 200 OK\r\n", first + 1), std::string::npos) << got;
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

namespace {

class WebTimeouts : public WebAbuse {
 protected:
  static constexpr auto idle = 400ms;
  static constexpr auto header = 800ms;
  evenkeel::WebServerOptions webOptions() const override { return {.idleTimeout = idle, .headerTimeout = header}; }
};

// What a client got until the server closed, and how long after `from` that was.
struct Ending {
  std::string got;
  std::chrono::milliseconds after{};
  bool closed = false;
};

Ending readUntilClosed(int fd, std::chrono::steady_clock::time_point from, std::chrono::seconds limit = 20s) {
  Ending e;
  auto end = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      e.closed = true;
      break;
    }
    e.got.append(buf, static_cast<size_t>(n));
  }
  e.after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from);
  return e;
}

}  // namespace

// Connections that hold a descriptor without finishing with it end after their limits: an idle
// one quietly, one inside a request with a 408. Live streams have no limit.
TEST_F(WebTimeouts, IdleAndSlowConnectionsAreClosedAfterTheirLimitsStreamsAreNot) {
  const std::string config = "GET /api/config HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char* name;
    std::string first;       // sent at once
    bool answeredFirst;      // `first` is a whole request, answered before the wait
    std::string then;        // sent after the answer (or trickled a line at a time when `trickle`)
    bool trickle;
    std::chrono::milliseconds atLeast;  // from the last answer, or from the connect
    const char* ending;                 // what comes after any answer: "" or the 408's status line
  } cases[] = {
      {"silent from the start", "", false, "", false, header, ""},
      {"kept alive, then silent", config, true, "", false, idle, ""},
      {"a header a line at a time", "GET /api/config HTTP/1.1\r\n", false, "X-A: b\r\n", true, header, "HTTP/1.1 408 Request Timeout\r\n"},
      {"a body that stalls", "POST /api/config HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n0123456789", false, "", false, header,
       "HTTP/1.1 408 Request Timeout\r\n"},
      {"kept alive, then half a request", config, true, "GET /api/con", false, header, "HTTP/1.1 408 Request Timeout\r\n"},
  };
  int stream = connectTo(port);
  int live = connectTo(port);
  ASSERT_GE(stream, 0);
  ASSERT_GE(live, 0);
  const auto streamsFrom = std::chrono::steady_clock::now();
  std::string req = "GET /api/stream HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(stream, req.data(), req.size(), MSG_NOSIGNAL);
  req = "GET /api/live HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(live, req.data(), req.size(), MSG_NOSIGNAL);
  ASSERT_TRUE(eventually([&] { return bus->SubscriberCount() == 1; }));

  std::vector<std::thread> clients;
  std::vector<Ending> endings(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    clients.emplace_back([&, i] {
      const Case& c = cases[i];
      int fd = connectTo(port);
      auto from = std::chrono::steady_clock::now();
      ::send(fd, c.first.data(), c.first.size(), MSG_NOSIGNAL);
      std::string answer;
      if (c.answeredFirst) {
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        while (answer.find("\"version\"") == std::string::npos && ::poll(&p, 1, 10'000) > 0) {
          ssize_t n = ::recv(fd, buf, sizeof buf, 0);
          if (n <= 0) break;
          answer.append(buf, static_cast<size_t>(n));
        }
        from = std::chrono::steady_clock::now();  // the answer is in: the server's wait began before
      }
      if (!c.trickle) {
        ::send(fd, c.then.data(), c.then.size(), MSG_NOSIGNAL);
        endings[i] = readUntilClosed(fd, from);
      } else {
        pollfd p{fd, POLLIN, 0};
        for (int n = 0; n < 400 && ::poll(&p, 1, 50) == 0; ++n) ::send(fd, c.then.data(), c.then.size(), MSG_NOSIGNAL);
        endings[i] = readUntilClosed(fd, from);
      }
      ::close(fd);
    });
  }
  for (auto& t : clients) t.join();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Ending& e = endings[i];
    EXPECT_TRUE(e.closed) << "not closed after " << e.after.count() << " ms";
    EXPECT_GE(e.after, cases[i].atLeast);
    if (*cases[i].ending) {
      EXPECT_TRUE(e.got.starts_with(cases[i].ending)) << e.got;
      EXPECT_NE(e.got.find("Connection: close\r\n"), std::string::npos) << e.got;
    } else {
      EXPECT_EQ(e.got, "");
    }
  }
  // Well past both limits, the streams are still there, and the moves stream delivers.
  std::this_thread::sleep_until(streamsFrom + 2 * header);
  EXPECT_EQ(bus->SubscriberCount(), 1u);
  bus->Emit(PodMoveEvent{.Namespace = "shop", .Pod = "after-the-limits", .FromNode = "worker-1", .ToNode = "worker-2"});
  std::string frames;
  for (int i = 0; i < 50 && frames.find("after-the-limits") == std::string::npos; ++i) frames += readFor(stream, 100ms);
  EXPECT_NE(frames.find("after-the-limits"), std::string::npos);
  std::string hello = readFor(live, 300ms);
  EXPECT_TRUE(hello.starts_with("HTTP/1.1 200 OK\r\n")) << hello;
  pollfd p{live, POLLRDHUP, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the live stream was closed";
  ::close(stream);
  ::close(live);
  expectStillServing();
}

// However many clients ask for the cluster's pods or nodes at once, the API server sees about one
// listing a second: a request within a second of a listing's end gets that listing's answer,
// one that comes while a listing runs joins it. A failure is never given again.
TEST_F(WebAbuse, AFloodOfListingRequestsCostsAboutOneListingASecond) {
  struct Case {
    const char* path;
    const char* listing;  // the API call it makes
    std::string answer;
  } cases[] = {
      {"/api/pods", "GET /api/v1/pods", "{\"worker-1\":[\"a\",\"b\"]}\n"},
      {"/api/nodes", "GET /api/v1/nodes", "[\"worker-1\",\"worker-2\"]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto listings = [&] {
      size_t n = 0;
      for (const auto& call : calls()) n += call.starts_with(c.listing);
      return n;
    };
    server->clearRequests();
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> answered{0}, wrong{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 16; ++t) {
      clients.emplace_back([&] {
        for (int i = 0; i < 150 && std::chrono::steady_clock::now() - start < 2500ms; ++i) {
          Reply r = get(port, c.path);
          ++answered;
          wrong += r.body != c.answer;
        }
      });
    }
    for (auto& t : clients) t.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    size_t made = listings();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(answered, 100);
    EXPECT_GE(made, 1u);
    EXPECT_LE(static_cast<double>(made), seconds + 1) << answered << " requests in " << seconds << " s";

    // A failed listing is not given again: the next request lists anew.
    server->addFault({.method = "GET", .pathPrefix = c.listing + 4, .exact = true, .status = 500, .reason = "InternalError"});
    int status = 200;
    for (int i = 0; i < 300 && status == 200; ++i) {
      status = get(port, c.path).status;
      if (status == 200) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(status, 500);
    size_t afterFailure = listings();
    EXPECT_EQ(get(port, c.path).body, c.answer);
    EXPECT_EQ(listings(), afterFailure + 1);
  }
  // An answer is reused for a second only: a pod added now shows soon.
  cluster->addPod(simcluster::SimPod{.ns = "a", .name = "new", .nodeName = "worker-2"});
  EXPECT_TRUE(eventually([&] { return get(port, "/api/pods").body.find("\"new\"") != std::string::npos; }, 10s));
}
