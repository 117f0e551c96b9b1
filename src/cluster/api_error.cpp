#include "cluster/api_error.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

namespace evenkeel {

namespace {

std::string statusMessage(std::string_view body) {
  boost::system::error_code ec;
  auto v = boost::json::parse(boost::json::string_view(body.data(), body.size()), ec);
  if (ec || !v.is_object()) return {};
  const auto& o = v.get_object();
  auto kind = o.if_contains("kind");
  auto message = o.if_contains("message");
  if (!kind || !kind->is_string() || kind->get_string() != "Status") return {};
  if (!message || !message->is_string()) return {};
  return std::string(message->get_string());
}

}  // namespace

Error apiError(int status, std::string_view body, std::string_view verb, std::string_view resource,
               std::string_view name) {
  if (auto m = statusMessage(body); !m.empty()) return Error{m, status};

  std::string generic;
  switch (status) {
    case 400: generic = "the server rejected our request for an unknown reason"; break;
    case 401: generic = "the server has asked for the client to provide credentials"; break;
    case 403: generic = "the server does not allow access to the requested resource"; break;
    case 404: generic = "the server could not find the requested resource"; break;
    case 405: generic = "the server does not allow this method on the requested resource"; break;
    case 409: generic = "the server reported a conflict"; break;
    case 422: generic = "the server rejected our request due to an error in our request"; break;
    case 429: generic = "the server has received too many requests and has asked us to try again later"; break;
    case 500: {
      std::string_view shown = body.substr(0, 256);
      while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.remove_suffix(1);
      generic = shown.empty() ? "an error on the server has prevented the request from succeeding"
                              : fmt::format("an error on the server (\"{}\") has prevented the request from succeeding", shown);
      break;
    }
    case 503: generic = "the server is currently unable to handle the request"; break;
    case 504: generic = "the server was unable to return a response in the time allotted, but may still be processing the request"; break;
    default: generic = fmt::format("the server responded with the status code {} but did not return more information", status);
  }
  std::string call = name.empty() ? fmt::format("{} {}", verb, resource) : fmt::format("{} {} {}", verb, resource, name);
  return Error{fmt::format("{} ({})", generic, call), status};
}

}  // namespace evenkeel
