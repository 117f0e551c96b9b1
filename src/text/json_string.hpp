// JSON text for the service's own answers: strings escaped so that the result is safe inside
// HTML (<, >, & as \u003c \u003e \u0026), U+2028/2029 escaped, each invalid UTF-8 byte as \ufffd.
#pragma once

#include <string>
#include <string_view>

namespace evenkeel {

// Appends `s` as a quoted JSON string.
void appendJsonString(std::string& out, std::string_view s);
// The same, as a string of its own.
std::string jsonString(std::string_view s);

}  // namespace evenkeel
