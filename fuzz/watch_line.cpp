// One line of a pod watch on any bytes: never a crash, and only a JSON object with an object
// under "object" is ever taken for an event.
#include <boost/json/parse.hpp>

#include <cstdint>
#include <cstdlib>

#include "cluster/pod_watch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto e = evenkeel::decodeWatchLine(line);
  if (e) {
    boost::system::error_code ec;
    auto v = boost::json::parse(line, ec);
    if (ec || !v.is_object() || !v.as_object().if_contains("object") || !v.as_object().at("object").is_object()) std::abort();
  }
  return 0;
}
