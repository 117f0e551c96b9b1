// Request paths in their clean form (one slash at a time, no "." segments,
// ".." resolved but never above the root, a trailing slash kept).
#pragma once

#include <string>
#include <string_view>

namespace evenkeel {

std::string cleanPath(std::string_view p);

}  // namespace evenkeel
