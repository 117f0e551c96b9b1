// Percent coding (RFC 3986) for request paths and for the API paths and queries the cluster
// client builds; Boost.URL does the work. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace evenkeel {

// Decodes %XX escapes; nothing when an escape is malformed or anything decodes to a NUL byte.
std::optional<std::string> percentDecode(std::string_view s);
// Escapes what may not stand in a path as written in a Location header ('/' stays).
std::string percentEncodePath(std::string_view s);
// Escapes all but the unreserved characters: for one path segment or one query value.
std::string percentEncodeComponent(std::string_view s);

}  // namespace evenkeel
