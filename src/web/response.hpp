// A finished answer of the web server, before it is written to the socket.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace evenkeel {

struct WebResponse {
  int Status = 200;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
};

// The plain-text error form: the message and a newline, nosniff.
WebResponse textError(int status, std::string_view message);
WebResponse jsonResponse(std::string body);  // body gets its newline here
WebResponse redirect(std::string location);

}  // namespace evenkeel
