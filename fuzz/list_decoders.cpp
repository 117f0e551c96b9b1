// The streaming list decoders (and the object timestamps they read) on any bytes: never a
// crash, and a body that is not JSON is only accepted when it is one object whose brackets
// balance and whose strings end: the decoders pass over what they do not read checking only
// that (the path_parser target holds what they read to Boost.JSON). Bytes inside strings are not
// held to UTF-8, by design.
#include <boost/json/error.hpp>
#include <boost/json/parse.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "cluster/list_decoders.hpp"
#include "cluster/object_time.hpp"
#include "cluster/pod_metrics.hpp"

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Blanks, one object in which brackets outside strings pair up by count and strings end, blanks.
bool balancedObject(std::string_view b) {
  size_t i = 0, depth = 0;
  while (i < b.size() && blank(b[i])) ++i;
  if (i == b.size() || b[i] != '{') return false;
  for (; i < b.size(); ++i) {
    char c = b[i];
    if (c == '"') {
      for (++i; i < b.size() && b[i] != '"'; ++i) i += b[i] == '\\';
      if (i >= b.size()) return false;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      break;
    }
  }
  if (i == b.size()) return false;
  for (++i; i < b.size(); ++i)
    if (!blank(b[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  size_t pods = 0;
  std::vector<evenkeel::ObjectLabels> nodeLabels;
  bool accepted[] = {
      evenkeel::decodeNodeList(body).has_value(),
      evenkeel::decodeNodeList(body, true).has_value(),
      evenkeel::decodeNodeList(body, false, &nodeLabels).has_value(),
      evenkeel::decodeNodeMetricsList(body).has_value(),
      evenkeel::decodePodList(body, [&](evenkeel::Pod&& p) { pods += p.Name.size() + 1; }).has_value(),
      evenkeel::decodePodList(body, [&](evenkeel::Pod&& p) { pods += p.RequestCPUMilli != 0; }, true).has_value(),
      // As a pass with the scope rules reads them: labels, priority and the move annotation too.
      evenkeel::decodePodList(body, [&](evenkeel::Pod&& p) { pods += p.Labels.size() + p.MoveNever; }, false, true, true)
          .has_value(),
      evenkeel::decodePodMetricsList(body).has_value(),
  };
  // Timestamps come from the same bodies; any bytes must parse or be refused without harm.
  (void)evenkeel::parseObjectTime(body.substr(0, 64));
  if (std::find(std::begin(accepted), std::end(accepted), true) != std::end(accepted)) {
    boost::system::error_code ec;
    boost::json::parse(body, ec, {}, boost::json::parse_options{.allow_invalid_utf8 = true});
    // A number whose exponent is past what Boost.JSON holds is still JSON: a limit of the
    // reference, not a body the decoders should have refused.
    if (ec && ec != boost::json::error::exponent_overflow && !balancedObject(body)) std::abort();
  }
  return 0;
}
