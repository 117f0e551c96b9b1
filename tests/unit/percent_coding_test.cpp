/*
 * Checks percent-decoding and the two encoders against literal strings; text the decoder refuses
 * gives an empty optional.
 */
#include "text/percent_coding.hpp"

#include <gtest/gtest.h>

using namespace evenkeel;

// A plus stays a plus. Refused are escapes cut short, digits that are not hex, and a NUL byte,
// escaped or raw. The raw one needs the explicit length 4, since a plain literal would end at the
// NUL.
TEST(PercentDecode, Table) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  } cases[] = {
      {"/%2e%2E/x", "/../x"}, {"/a%2Fb", "/a/b"}, {"/%41", "/A"},   {"/a b+", "/a b+"},
      {"/%", std::nullopt},   {"/%4", std::nullopt}, {"/%zz", std::nullopt},
      {"/a%00b", std::nullopt}, {std::string("/a\0b", 4), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(percentDecode(c.in), c.want) << c.in;
}

TEST(PercentEncode, PathKeepsSlashesComponentKeepsOnlyUnreserved) {
  // A percent sign in the input becomes %25, so text that is already encoded would be encoded
  // twice; é is written byte by byte from its UTF-8 form.
  EXPECT_EQ(percentEncodePath("/a b/%é"), "/a%20b/%25%C3%A9");
  EXPECT_EQ(percentEncodePath("/x!$&'()*+,;=:@~"), "/x!$&'()*+,;=:@~");
  EXPECT_EQ(percentEncodeComponent("spec.nodeName=w 1/é"), "spec.nodeName%3Dw%201%2F%C3%A9");
  EXPECT_EQ(percentEncodeComponent("Az09-._~"), "Az09-._~");
}
