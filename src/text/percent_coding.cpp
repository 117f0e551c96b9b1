/*
 * Checks and decodes percent escapes, and encodes with one of two sets of characters left as they
 * are.
 */
#include "text/percent_coding.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace evenkeel {

std::optional<std::string> percentDecode(std::string_view s) {
  auto escaped = boost::urls::make_pct_string_view(s);
  if (!escaped) return std::nullopt;
  std::string out = escaped->decode();
  // Tested after decoding, because %00 becomes a NUL byte only there.
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

std::string percentEncodePath(std::string_view s) { return boost::urls::encode(s, boost::urls::pchars + '/'); }

// A '/' is escaped here, to %2F, so a value cannot split into two path segments.
std::string percentEncodeComponent(std::string_view s) { return boost::urls::encode(s, boost::urls::unreserved_chars); }

}  // namespace evenkeel
