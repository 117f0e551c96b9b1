#include "cluster/gzip_inflater.hpp"

#include <zlib.h>

#include <string>

namespace evenkeel {

struct GzipInflater::State {
  z_stream z{};
  bool ok = false;
};

GzipInflater::GzipInflater() : state(new State) {
  // 16 + MAX_WBITS: the gzip wrapper, not raw deflate or zlib's own.
  state->ok = inflateInit2(&state->z, 16 + MAX_WBITS) == Z_OK;
}

GzipInflater::~GzipInflater() {
  if (state->ok) inflateEnd(&state->z);
  delete state;
}

Result<void> GzipInflater::feed(std::string_view encoded, const Sink& sink) {
  if (!state->ok) return fail("gzip: cannot initialise the inflater");
  z_stream& z = state->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(encoded.data()));
  z.avail_in = static_cast<uInt>(encoded.size());
  char out[16 * 1024];
  for (;;) {
    if (atMemberEnd) {
      if (z.avail_in == 0) break;
      // Another member follows (gzip allows several, concatenated).
      if (inflateReset(&z) != Z_OK) return fail("gzip: cannot reset the inflater");
      atMemberEnd = false;
    }
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = sizeof out;
    int rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      return fail(std::string("gzip: invalid data: ") + (z.msg ? z.msg : "corrupt stream"));
    }
    size_t produced = sizeof out - z.avail_out;
    if (produced > 0) {
      if (auto r = sink(std::string_view(out, produced)); !r) return r;
    }
    if (rc == Z_STREAM_END) atMemberEnd = true;
    // Done when zlib is stuck for input, or took it all and had room to spare (nothing held back).
    else if (rc == Z_BUF_ERROR || (z.avail_in == 0 && z.avail_out > 0)) break;
  }
  return {};
}

}  // namespace evenkeel
