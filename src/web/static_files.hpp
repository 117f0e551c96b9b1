// Files under a root directory. The path must already be clean and rooted ("/a/b"), so it
// cannot name anything outside the root; directories answer with their index.html.
#pragma once

#include <string>
#include <string_view>

#include "web/response.hpp"

namespace evenkeel {

WebResponse serveStatic(const std::string& root, std::string_view cleanPath, std::string_view rawQuery);

// The content type by extension, else from the first bytes.
std::string contentTypeFor(std::string_view path, std::string_view firstBytes);

}  // namespace evenkeel
