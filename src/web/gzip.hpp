// gzip for the larger JSON answers, when the client says it takes it.
#pragma once

#include <string>
#include <string_view>

#include "text/rendered_body.hpp"

namespace evenkeel {

// Whether an Accept-Encoding value allows gzip (a "gzip" or "*" coding whose q is not 0).
bool acceptsGzip(std::string_view acceptEncoding);
std::string gzipCompress(std::string_view data);
// The body's gzip form, made once by whichever reader asks first.
const std::string& gzipped(const RenderedBody& body);

}  // namespace evenkeel
