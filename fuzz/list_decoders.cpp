// The streaming list decoders (and the object timestamps they read) on any bytes: never a
// crash, and nothing that is not JSON is ever accepted as a list (bytes inside strings are not
// held to UTF-8, by design).
#include <boost/json/parse.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "cluster/list_decoders.hpp"
#include "cluster/object_time.hpp"
#include "cluster/pod_metrics.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  size_t pods = 0;
  bool accepted[] = {
      evenkeel::decodeNodeList(body).has_value(),
      evenkeel::decodeNodeList(body, true).has_value(),
      evenkeel::decodeNodeMetricsList(body).has_value(),
      evenkeel::decodePodList(body, [&](evenkeel::Pod&& p) { pods += p.Name.size() + 1; }).has_value(),
      evenkeel::decodePodList(body, [&](evenkeel::Pod&& p) { pods += p.RequestCPUMilli != 0; }, true).has_value(),
      evenkeel::decodePodMetricsList(body).has_value(),
  };
  // Timestamps come from the same bodies; any bytes must parse or be refused without harm.
  (void)evenkeel::parseObjectTime(body.substr(0, 64));
  if (std::find(std::begin(accepted), std::end(accepted), true) != std::end(accepted)) {
    boost::system::error_code ec;
    boost::json::parse(body, ec, {}, boost::json::parse_options{.allow_invalid_utf8 = true});
    if (ec) std::abort();
  }
  return 0;
}
