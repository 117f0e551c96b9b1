// A finished answer of the web server, before it is written to the socket.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace evenkeel {

struct WebResponse {
  int Status = 200;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  // When set, the body instead of `Body`: bytes shared with other answers (a cached rendering,
  // one listing answered to many requests), never copied per request.
  std::shared_ptr<const std::string> SharedBody;
};

// The plain-text error form: the message and a newline, nosniff.
WebResponse textError(int status, std::string_view message);
WebResponse jsonResponse(std::string body);  // body gets its newline here
// A JSON answer whose body, its newline included, is shared.
WebResponse jsonResponse(std::shared_ptr<const std::string> bodyWithNewline);
WebResponse redirect(std::string location);

}  // namespace evenkeel
