// A JSON answer rendered once and shared by every request that wants it, with its gzip form
// made by the first reader that asks for it (see web/gzip.hpp). Immutable once shared.
#pragma once

#include <mutex>
#include <string>

namespace evenkeel {

struct RenderedBody {
  std::string Json;
  mutable std::once_flag GzipOnce;
  mutable std::string Gzip;
};

}  // namespace evenkeel
