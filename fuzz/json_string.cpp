// The JSON string writer: its output is always one valid JSON string, and it decodes back to
// the input with every byte that is not part of well-formed UTF-8 replaced by U+FFFD.
#include <boost/json/parse.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "text/json_string.hpp"

namespace {

// Length of the well-formed UTF-8 sequence at the front of `s` (shortest form, no surrogates,
// at most U+10FFFF), or 0 when there is none.
size_t sequenceLength(std::string_view s) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto tail = [&](size_t i) { return i < s.size() && (at(i) & 0xC0) == 0x80; };
  unsigned char b = at(0);
  if (b < 0x80) return 1;
  size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (n == 0 || b > 0xF4) return 0;
  for (size_t i = 1; i < n; ++i)
    if (!tail(i)) return 0;
  uint32_t cp = b & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) cp = (cp << 6) | (at(i) & 0x3F);
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string out = evenkeel::jsonString(in);
  boost::system::error_code ec;
  auto v = boost::json::parse(out, ec);
  if (ec || !v.is_string()) std::abort();
  std::string want;
  for (size_t i = 0; i < in.size();) {
    size_t n = sequenceLength(in.substr(i));
    want += n ? in.substr(i, n) : std::string_view("\xEF\xBF\xBD");
    i += n ? n : 1;
  }
  if (std::string_view(v.as_string()) != want) std::abort();
  // Safe inside HTML: no raw '<', '>' or '&' in the text.
  if (out.find_first_of("<>&") != std::string::npos) std::abort();
  return 0;
}
