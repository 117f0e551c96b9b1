#include "web/gzip.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace evenkeel;

TEST(Gzip, AcceptEncoding) {
  struct Case {
    const char* header;
    bool gzip;
  } cases[] = {
      {"", false},
      {"gzip", true},
      {"GZip", true},
      {"deflate, gzip;q=0.5", true},
      {"br;q=1.0, gzip; q=0.001", true},
      {"gzip;q=0", false},
      {"gzip; q=0.000", false},
      {"*", true},
      {"*;q=0", false},
      {"*, gzip;q=0", false},
      {"identity", false},
      {"x-gzip", true},
      {"gzipx", false},
  };
  for (const auto& c : cases) EXPECT_EQ(acceptsGzip(c.header), c.gzip) << c.header;
}

TEST(Gzip, RoundTripsAndTheRenderedFormIsMadeOnce) {
  RenderedBody body;
  body.Json = std::string(100000, 'x') + "{\"a\":1}";
  const std::string& gz = gzipped(body);
  EXPECT_LT(gz.size(), 2000u);
  std::string out(body.Json.size() + 10, '\0');
  uLongf n = out.size();
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(n);
  ASSERT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  EXPECT_EQ(out, body.Json + "\n");  // the answer's body, newline included
  EXPECT_EQ(&gzipped(body), &gz);
}
