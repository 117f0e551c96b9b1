// Inflates a gzip-encoded answer body as it streams in: each piece of input gives its inflated
// bytes to a sink at once, so nothing buffers the body. One inflater per body, one thread.
#pragma once

#include <functional>
#include <string_view>

#include "error.hpp"

namespace evenkeel {

class GzipInflater {
 public:
  using Sink = std::function<Result<void>(std::string_view inflated)>;
  GzipInflater();
  ~GzipInflater();
  GzipInflater(const GzipInflater&) = delete;
  GzipInflater& operator=(const GzipInflater&) = delete;

  // Feeds the next piece of the encoded body; a corrupt stream or the sink's error ends it.
  Result<void> feed(std::string_view encoded, const Sink& sink);
  // Whether the stream ended where a gzip member ends (a body cut inside one is not whole).
  bool complete() const { return atMemberEnd; }

 private:
  struct State;
  State* state;
  bool atMemberEnd = false;
};

}  // namespace evenkeel
