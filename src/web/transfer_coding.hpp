// Whether a request's Transfer-Encoding frames its body in a way this server reads. The only
// transfer coding it knows is chunked, alone: anything else (an unknown coding, chunked twice or
// not last, parameters) leaves the body's length unknown, and so does a Transfer-Encoding in an
// HTTP/1.0 request, which the HTTP/1.1 framing rules treat as faulty. Such a request is answered
// 400 and its connection closed, since what follows cannot be told apart from the body.
#pragma once

#include <boost/beast/http/fields.hpp>

namespace evenkeel {

// True when `fields` has no Transfer-Encoding, or one that says exactly "chunked" (any case,
// blanks and empty list elements aside) in an HTTP/1.1 request.
bool framedByKnownCoding(const boost::beast::http::fields& fields, unsigned version);

}  // namespace evenkeel
