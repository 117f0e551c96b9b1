// Request paths: percent-decoding and the clean form (one slash at a time, no "." segments,
// ".." resolved but never above the root, a trailing slash kept).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace evenkeel {

// Decodes %XX escapes; nothing when an escape is malformed or decodes to a NUL byte.
std::optional<std::string> percentDecode(std::string_view s);
// Escapes what may not stand in a path as written in a Location header.
std::string percentEncodePath(std::string_view s);
std::string cleanPath(std::string_view p);

}  // namespace evenkeel
