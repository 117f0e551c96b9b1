// Kubernetes resource quantities ("500m", "487558164n", "732212Ki", "1e3") read exactly.
// Amounts are rounded up, away from zero, to the asked unit and saturate at the 64-bit
// limits instead of wrapping.
#pragma once

#include <cstdint>
#include <string_view>

#include "error.hpp"

namespace evenkeel {

// The amount in thousandths of the unit (millicores for CPU).
Result<int64_t> quantityMilli(std::string_view text);
// The amount in whole units (bytes for memory).
Result<int64_t> quantityValue(std::string_view text);

}  // namespace evenkeel
