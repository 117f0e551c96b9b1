// The error of a non-2xx API answer, worded as the standard client words it: the Status
// object's message when the body is one, else a generic text for the code naming the call.
#pragma once

#include <string_view>

#include "error.hpp"

namespace evenkeel {

Error apiError(int status, std::string_view body, std::string_view verb, std::string_view resource,
               std::string_view name);

}  // namespace evenkeel
