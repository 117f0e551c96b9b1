// The error value returned alongside results; nothing throws across a function boundary.
#pragma once

#include <expected>
#include <string>

namespace evenkeel {

struct Error {
  std::string Message;
  int HTTPStatus = 0;  // the API server's status code, 0 for transport and local errors
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message, int httpStatus = 0) {
  return std::unexpected(Error{std::move(message), httpStatus});
}

}  // namespace evenkeel
