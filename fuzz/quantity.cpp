// Quantity texts: never a crash, and the two scales agree: both round the same exact value
// towards +infinity (away from zero below it), so milli lies within one unit of value * 1000.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cluster/quantity.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = evenkeel::quantityValue(text);
  auto milli = evenkeel::quantityMilli(text);
  if (value.has_value() != milli.has_value()) std::abort();  // one grammar for both
  if (!value) return 0;
  const int64_t v = *value, m = *milli;
  constexpr int64_t unscaled = INT64_MAX / 1000 - 1;
  if (v > -unscaled && v < unscaled) {
    if (v > 0 && !(m <= v * 1000 && m > v * 1000 - 1000)) std::abort();
    if (v < 0 && !(m >= v * 1000 && m < v * 1000 + 1000)) std::abort();
  }
  return 0;
}
