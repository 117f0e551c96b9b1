#include "soak/clients.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <optional>
#include <thread>

namespace soak {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

tcp::endpoint loopback(unsigned short port) { return {asio::ip::make_address("127.0.0.1"), port}; }

std::string moveName(const boost::json::value& v) {
  return std::string(v.at("namespace").as_string()) + "/" + std::string(v.at("pod").as_string());
}

}  // namespace

void Poller::run(const std::atomic<bool>& stop, const std::vector<std::string>& targets) {
  asio::io_context io;
  std::optional<beast::tcp_stream> conn;
  beast::flat_buffer buffer;
  for (size_t i = 0; !stop; ++i) {
    const std::string& target = targets[i % targets.size()];
    beast::error_code ec;
    if (!conn) {
      conn.emplace(io);
      conn->connect(loopback(port), ec);
      if (ec) {
        conn.reset();
        failures++;
        std::this_thread::sleep_for(100ms);
        continue;
      }
    }
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "localhost");
    http::write(*conn, req, ec);
    http::response<http::string_body> res;
    if (!ec) http::read(*conn, buffer, res, ec);
    if (ec) {
      failures++;
      conn.reset();
      buffer.clear();
      continue;
    }
    statuses[target][res.result_int()]++;
    if (!res.keep_alive()) conn.reset();
    std::this_thread::sleep_for(50ms);
  }
}

void Streamer::run(const std::atomic<bool>& stop) {
  asio::io_context io;
  beast::tcp_stream conn(io);
  beast::error_code ec;
  conn.connect(loopback(port), ec);
  http::request<http::empty_body> req{http::verb::get, "/api/stream", 11};
  req.set(http::field::host, "localhost");
  if (!ec) http::write(conn, req, ec);
  if (ec) {
    broken = true;
    return;
  }
  subscribed = true;
  // Raw bytes: the head, then chunks of "data: {...}\n\n" frames, decoded as they come.
  int fd = conn.socket().native_handle();
  std::string raw, frames;
  bool headDone = false;
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[8192];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      broken = !stop;
      return;
    }
    raw.append(buf, static_cast<size_t>(n));
    if (!headDone) {
      size_t end = raw.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      raw.erase(0, end + 4);
      headDone = true;
    }
    for (;;) {  // whole chunks only
      size_t line = raw.find("\r\n");
      if (line == std::string::npos) break;
      size_t size = std::stoul(raw.substr(0, line), nullptr, 16);
      if (raw.size() < line + 2 + size + 2) break;
      frames.append(raw, line + 2, size);
      raw.erase(0, line + 2 + size + 2);
    }
    for (size_t end; (end = frames.find("\n\n")) != std::string::npos;) {
      std::string frame = frames.substr(0, end);
      frames.erase(0, end + 2);
      if (!frame.starts_with("data: ")) continue;
      auto v = boost::json::parse(frame.substr(6));
      std::lock_guard lock(mutex);
      moves.push_back(moveName(v));
    }
  }
}

std::unique_ptr<Crowd> startCrowd(unsigned short port) {
  auto crowd = std::make_unique<Crowd>();
  auto& stop = crowd->stop;
  for (int i = 0; i < 3; ++i) {
    crowd->streamers.push_back(std::make_unique<Streamer>());
    crowd->streamers.back()->port = port;
    crowd->threads.emplace_back([s = crowd->streamers.back().get(), &stop] { s->run(stop); });
  }
  for (auto& s : crowd->streamers)
    while (!s->subscribed && !s->broken) std::this_thread::sleep_for(10ms);
  static const std::vector<std::vector<std::string>> views = {{"/api/nodes", "/api/pods", "/api/events", "/api/config"},
                                                              {"/", "/app.js", "/style.css", "/api/events"}};
  for (const auto& targets : views) {
    crowd->pollers.push_back(std::make_unique<Poller>());
    crowd->pollers.back()->port = port;
    crowd->threads.emplace_back([p = crowd->pollers.back().get(), &stop, &targets] { p->run(stop, targets); });
  }
  crowd->threads.emplace_back([port, &stop, &reloads = crowd->reloads] {
    while (!stop) {
      Streamer s{port};
      std::atomic<bool> leave{false};
      std::thread t([&] { s.run(leave); });
      for (int i = 0; i < 30 && !stop; ++i) std::this_thread::sleep_for(100ms);
      leave = true;
      t.join();
      reloads++;
    }
  });
  return crowd;
}

void stopCrowd(Crowd& crowd) {
  crowd.stop = true;
  for (auto& t : crowd.threads) t.join();
}

namespace {

// One request on a connection of its own; throws when the connection fails.
std::string fetch(unsigned short port, const std::string& target) {
  asio::io_context io;
  beast::tcp_stream conn(io);
  conn.connect(loopback(port));
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "localhost");
  req.keep_alive(false);
  http::write(conn, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(conn, buffer, res);
  return res.body();
}

}  // namespace

void waitForPage(unsigned short port) {
  for (int i = 0; i < 100; ++i) {
    Poller probe{port};
    std::atomic<bool> once{false};
    std::thread t([&] { probe.run(once, {"/api/config"}); });
    std::this_thread::sleep_for(50ms);
    once = true;
    t.join();
    if (!probe.statuses.empty()) break;
  }
  // The server hands connections to its event loops in turn, and a loop makes its descriptors
  // (epoll, eventfd, timerfd) at its first connection: one connection for each loop it may have
  // lets them all exist before the descriptors are sampled.
  for (int i = 0; i < 64; ++i) {
    try {
      fetch(port, "/api/config");
    } catch (const std::exception&) {
      return;
    }
  }
}

std::vector<std::string> historyOf(unsigned short port) {
  std::vector<std::string> out;
  boost::json::value events = boost::json::parse(fetch(port, "/api/events"));
  for (const auto& e : events.as_array()) out.push_back(moveName(e));
  return out;
}

}  // namespace soak
