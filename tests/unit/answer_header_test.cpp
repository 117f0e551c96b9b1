#include <gtest/gtest.h>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <sstream>

#include "web/http_writer.hpp"

using namespace evenkeel;
namespace http = boost::beast::http;

namespace {

// The header Beast's own writer sends for the same answer: the reference the answers must match.
std::string beastHeader(const WebResponse& r, unsigned version, bool keepAlive) {
  http::response<http::string_body> res{static_cast<http::status>(r.Status), version};
  for (const auto& [k, v] : r.Headers) res.set(k, v);
  res.keep_alive(keepAlive);
  res.body() = r.Body;
  res.prepare_payload();
  std::ostringstream out;
  out << res;
  std::string whole = out.str();
  return whole.substr(0, whole.find("\r\n\r\n") + 4);
}

WebResponse withHeaders(int status, std::vector<std::pair<std::string, std::string>> headers, std::string body = "x") {
  WebResponse r;
  r.Status = status;
  r.Headers = std::move(headers);
  r.Body = std::move(body);
  return r;
}

}  // namespace

TEST(AnswerHeader, IsWhatBeastWritesForEveryKindOfAnswer) {
  const WebResponse answers[] = {
      jsonResponse(std::string("[]")),
      textError(404, "404 page not found"),
      textError(431, "431 Request Header Fields Too Large"),
      redirect("/assets/?v=2"),
      withHeaders(200, {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}, {"Vary", "Accept-Encoding"}}),
      withHeaders(200, {}, ""),
      withHeaders(204, {{"X-A", "1"}}, ""),
      withHeaders(299, {{"X-A", "1"}}),                                   // a status without a reason
      withHeaders(200, {{"X-Empty", ""}}),
      // Written by Beast's rules rather than as given:
      withHeaders(200, {{"Vary", "a"}, {"X-B", "2"}, {"vary", "b"}}),     // a name twice: the later replaces
      withHeaders(200, {{"Connection", "close"}, {"X-B", "2"}}),          // framing fields are the writer's
      withHeaders(200, {{"Content-Length", "99"}}),
      withHeaders(200, {{"Transfer-Encoding", "chunked"}}),
      withHeaders(200, {{"X-Pad", " padded\t"}}),                         // trimmed
  };
  for (const auto& r : answers) {
    for (unsigned version : {10u, 11u}) {
      for (bool keepAlive : {true, false}) {
        std::string got = "left over";
        answerHeader(got, r, version, keepAlive, r.Body.size());
        EXPECT_EQ(got, beastHeader(r, version, keepAlive))
            << r.Status << " " << (r.Headers.empty() ? "" : r.Headers.front().first) << " version " << version
            << " keep-alive " << keepAlive;
      }
    }
  }
}
