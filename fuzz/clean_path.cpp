// Request paths: the clean form is rooted, has no empty, "." or ".." segment (so it can never
// climb above the root) and is its own clean form; escaping for a Location decodes back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text/percent_coding.hpp"
#include "web/clean_path.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string clean = evenkeel::cleanPath(in);
  if (clean.empty() || clean[0] != '/') std::abort();
  if (evenkeel::cleanPath(clean) != clean) std::abort();
  std::string_view rest(clean);
  rest.remove_prefix(1);
  while (!rest.empty()) {  // every segment but a final empty one (the kept trailing slash)
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    if (seg == "." || seg == ".." || (seg.empty() && slash != std::string_view::npos)) std::abort();
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (in.find('\0') == std::string_view::npos) {
    auto back = evenkeel::percentDecode(evenkeel::percentEncodePath(in));
    if (!back || *back != in) std::abort();
  }
  return 0;
}
