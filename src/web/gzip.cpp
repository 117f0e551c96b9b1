/*
 * Reads an Accept-Encoding value to decide whether gzip may be sent, and compresses bodies in one
 * zlib call. acceptsGzip splits the header at commas and passes each coding's parameters to
 * refused. gzipCompress returns an empty string on failure; a successful result is never empty,
 * because it carries at least the gzip header and trailer.
 */
#include "web/gzip.hpp"

#include <zlib.h>

#include <cctype>

namespace evenkeel {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// "q=0", "q=0.0", "q=0.000": the coding is refused.
bool refused(std::string_view params) {
  // The first q parameter decides and others are skipped: "level=1;q=0.0" is refused, while
  // "q=0.5" is not, since 5 is neither a dot nor a zero.
  while (!params.empty()) {
    size_t semi = params.find(';');
    std::string_view p = trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    if (p.size() < 2 || std::tolower(static_cast<unsigned char>(p[0])) != 'q' || p[1] != '=') continue;
    std::string_view v = trim(p.substr(2));
    if (v.empty() || v[0] != '0') return false;
    for (char c : v.substr(1)) {
      if (c != '.' && c != '0') return false;
    }
    return true;
  }
  return false;
}

}  // namespace

bool acceptsGzip(std::string_view header) {
  bool star = false, gzip = false, gzipRefused = false;
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    size_t semi = item.find(';');
    std::string_view coding = trim(item.substr(0, semi));
    bool no = semi != std::string_view::npos && refused(item.substr(semi + 1));
    if (equalsNoCase(coding, "gzip") || equalsNoCase(coding, "x-gzip")) {
      (no ? gzipRefused : gzip) = true;
    } else if (coding == "*" && !no) {
      star = true;
    }
  }
  // A named gzip coding outweighs the star: "*" alone allows gzip, "gzip;q=0, *" does not, and an
  // empty header gives false.
  return gzip || (star && !gzipRefused);
}

std::string gzipCompress(std::string_view data) {
  z_stream z{};
  // 15 window bits + 16: a gzip wrapper; level 6 is zlib's usual balance of size and time.
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // deflateBound gives worst-case room, so a single deflate with Z_FINISH can reach Z_STREAM_END;
  // the resize below cuts the string to the bytes written.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

const std::string& gzipped(const RenderedBody& body) {
  // The newline goes in before compressing, so the unpacked body equals what jsonResponse sends.
  std::call_once(body.GzipOnce, [&] { body.Gzip = gzipCompress(body.Json + "\n"); });
  return body.Gzip;
}

}  // namespace evenkeel
