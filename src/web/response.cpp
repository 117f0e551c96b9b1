/*
 * Builds answers as plain values with their status, type and body. No Content-Length is set here,
 * since answerHeader adds it from the body's size when the answer is written.
 */
#include "web/response.hpp"

namespace evenkeel {

WebResponse textError(int status, std::string_view message) {
  WebResponse r;
  r.Status = status;
  r.Headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
  r.Body = std::string(message) + "\n";
  return r;
}

WebResponse jsonResponse(std::string body) {
  WebResponse r;
  r.Headers = {{"Content-Type", "application/json"}};
  r.Body = std::move(body);
  r.Body.push_back('\n');
  return r;
}

WebResponse jsonResponse(std::shared_ptr<const std::string> bodyWithNewline) {
  WebResponse r;
  r.Headers = {{"Content-Type", "application/json"}};
  // The bytes are shared and const, so the newline must already be in them.
  r.SharedBody = std::move(bodyWithNewline);
  return r;
}

WebResponse redirect(std::string location) {
  WebResponse r;
  r.Status = 301;
  r.Headers = {{"Location", std::move(location)}};
  return r;
}

}  // namespace evenkeel
