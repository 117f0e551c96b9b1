// One line of a pod watch on any bytes: never a crash, and only a JSON object with an object
// under "object" is ever taken for an event. The decoder passes over the parts it does not read
// checking only their brackets and strings (as the list decoders do), so a line Boost.JSON
// refuses may still be taken when its refused part is one of those; a line Boost accepts is taken
// only when it has that shape (unless "object" appears twice: Boost keeps the last of repeated
// keys, the decoder hears both).
#include <boost/json/parse.hpp>

#include <cstdint>
#include <cstdlib>

#include "cluster/pod_watch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto e = evenkeel::decodeWatchLine(line);
  if (e) {
    size_t first = line.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || line[first] != '{') std::abort();
    boost::system::error_code ec;
    auto v = boost::json::parse(line, ec);
    bool repeated = line.find("\"object\"") != line.rfind("\"object\"");
    if (!ec && !repeated && (!v.is_object() || !v.as_object().if_contains("object") || !v.as_object().at("object").is_object())) std::abort();
  }
  return 0;
}
