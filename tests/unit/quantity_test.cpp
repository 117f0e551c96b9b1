/*
 * Runs the quantity parser over tables of texts and reads each accepted text twice: quantityMilli
 * gives thousandths, quantityValue whole units. Both round away from zero and stop at the int64
 * limits instead of wrapping. A malformed text gives an error that quotes it.
 */
#include "cluster/quantity.hpp"

#include <gtest/gtest.h>

using namespace evenkeel;

TEST(Quantity, ReferenceVectors) {
  struct Case {
    const char* text;
    int64_t milli, value;
  } cases[] = {
      {"1m", 1, 1},
      {"1", 1000, 1},
      {"1234", 1234000, 1234},
      {"1e3", 1000000, 1000},
      {"1n", 1, 1},
      {"1u", 1, 1},
      {"1k", 1000000, 1000},
      {"1234k", 1234000000, 1234000},
      {"1Ki", 1024000, 1024},
      {"1Mi", 1048576000, 1048576},
      {"3m", 3, 1},
      {"5n", 1, 1},
      {"4u", 1, 1},
      {"0.5", 500, 1},
      {"9.01", 9010, 10},
      {"-9.01", -9010, -10},
      {"0.0005k", 500, 1},
      {"100.035k", 100035000, 100035},
      {"3.001n", 1, 1},
      {"0.00000012345", 1, 1},
      {".001", 1, 1},
      {"1.", 1000, 1},
      {"7Mi", 7340032000, 7340032},
      {"6Gi", 6442450944000, 6442450944},
      {"0.5Mi", 524288000, 524288},
      {"100.035Ki", 102435840, 102436},
      {"0.05Gi", 53687091200, 53687092},
      {".001Ki", 1024, 2},
      {"487558164n", 488, 1},
      {"9559630n", 10, 1},
      {"732212Ki", 749785088000, 749785088},
      {"0", 0, 0},
      {".", 0, 0},
      {"-.", 0, 0},
      {"+", 0, 0},
      {"1E", INT64_MAX, 1000000000000000000},  // saturates where the reference wraps
      {"12E", INT64_MAX, INT64_MAX},
      {"9Ei", INT64_MAX, INT64_MAX},
      {"9223372036854775807", INT64_MAX, INT64_MAX},
      {"9223372036854775808", INT64_MAX, INT64_MAX},
      {"-9223372036854775809", INT64_MIN, INT64_MIN},
      {"1e-1000000000", 1, 1},
      {"1e1000000000", INT64_MAX, INT64_MAX},
      {"0e99999", 0, 0},
  };
  for (const auto& c : cases) {
    auto m = quantityMilli(c.text);
    auto v = quantityValue(c.text);
    // ASSERT leaves the test here, so the dereferences below never touch an empty result.
    ASSERT_TRUE(m.has_value()) << c.text;
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*m, c.milli) << c.text;
    EXPECT_EQ(*v, c.value) << c.text;
  }
}

// Texts far longer than any the API server writes are read exactly, and in time linear in their
// length (300,000 digits once took half a minute).
TEST(Quantity, LongTextsReadExactly) {
  // In the third case the last digit stands 300,001 places after the point, yet it must still push
  // 1000 to 1001 and 1 to 2. Dropping far digits to save time would break this rounding.
  const std::string zeros(300000, '0');
  struct Case {
    std::string text;
    int64_t milli, value;
  } cases[] = {
      {"0." + zeros + "1", 1, 1},
      {"1" + zeros + "e-300000", 1000, 1},
      {"1" + zeros + "1e-300001", 1001, 2},
      {"1." + std::string(80, '0') + "1Ki", 1024001, 1025},
      {"0." + std::string(69, '0') + "1Ei", 1, 1},
      {std::string(50, '9') + "e-48", 100000, 100},
      {"1" + zeros, INT64_MAX, INT64_MAX},
      {"-" + zeros + "5m", -5, -1},
  };
  // Only the first 40 characters go into a failure message, as some texts are 300,000 digits long.
  for (const auto& c : cases) {
    EXPECT_EQ(quantityMilli(c.text), c.milli) << c.text.substr(0, 40);
    EXPECT_EQ(quantityValue(c.text), c.value) << c.text.substr(0, 40);
  }
}

// Suffixes are case-sensitive and spaces are not trimmed. 1e fails as an exponent without digits,
// while 1E in the first table is a number with a suffix.
TEST(Quantity, MalformedTextsFailNamingTheValue) {
  for (const char* text : {"", "1.1.M", "1+1.0M", "0.1mi", "0.1am", "aoeu", ".5i", "1i", "-3.01i", "-3.01e-", " 1",
                           "1 ", "K", "1e", "1k ", "1Ki5", "--1"}) {
    auto r = quantityMilli(text);
    ASSERT_FALSE(r.has_value()) << text;
    // The search includes the quotes, so for the empty text it looks for two adjacent quotes; a
    // bare empty string would be found in any message.
    EXPECT_NE(r.error().Message.find(std::string("\"") + text + "\""), std::string::npos) << r.error().Message;
  }
}
