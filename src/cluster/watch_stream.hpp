// Reading a watch's lines as they stream in, whatever the resource: each line's bytes go to a
// PathParser and its decoder as they come, so a long line is never held whole, and each line
// ends as one event. A Decoder is a PathVisitor with clear() (ready for the next line) and
// take() (the event of the line, a Result). One reader per watch, used by one thread.
#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include "cluster/transport.hpp"
#include "error.hpp"
#include "json_stream/path_parser.hpp"

namespace evenkeel {

// The longest watch line taken: an object is at most 1.5 MiB in the API's store.
inline constexpr size_t maxWatchLineBytes = 16u << 20;

template <class Decoder>
class WatchLine {
 public:
  template <class... Args>
  explicit WatchLine(Args&&... args) : decoder(std::forward<Args>(args)...), parser(decoder) {}
  Result<void> feed(std::string_view piece) {
    bytes += piece.size();
    // One event is one object: a line this long is no event of ours.
    if (bytes > maxWatchLineBytes) return fail("watch event longer than 16 MiB");
    if (!seen) {
      size_t i = piece.find_first_not_of(" \r\t");
      if (i == std::string_view::npos) return {};
      seen = true;
      piece.remove_prefix(i);
    }
    if (auto r = parser.feed(piece); !r) {
      if (decoder.failure) return std::unexpected(*decoder.failure);  // the decoder's own word (a bad quantity)
      return fail(r.error().Message.ends_with(valueTooLong) ? r.error().Message : "watch event is not a JSON object");
    }
    return {};
  }
  bool blank() const { return !seen; }
  // The event, and the line made ready for the next one.
  auto finish() -> decltype(std::declval<Decoder&>().take()) {
    auto f = parser.finish();
    decltype(std::declval<Decoder&>().take()) e = f                  ? decoder.take()
                                                  : decoder.failure ? std::unexpected(*decoder.failure)
                                                                    : fail("watch event is not a JSON object");
    parser.reset();
    decoder.clear();
    bytes = 0;
    seen = false;
    return e;
  }

 private:
  Decoder decoder;
  PathParser parser;
  size_t bytes = 0;
  bool seen = false;  // a byte other than a blank
};

// Performs the watch `req` and hands each event to `each` until the server ends it, the
// connection fails (an error), a line is no event (an error) or `each` returns false.
template <class Decoder, class Each>
Result<void> readWatch(Transport& transport, const ApiRequest& req, WatchLine<Decoder>& line, Each&& each) {
  bool stopped = false;
  auto r = perform(transport, req, [&](std::string_view chunk) -> Result<void> {
    for (;;) {
      size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) break;
      if (auto f = line.feed(chunk.substr(0, nl)); !f) return f;
      chunk.remove_prefix(nl + 1);
      if (line.blank()) continue;
      auto e = line.finish();
      if (!e) return std::unexpected(e.error());
      if (!each(std::move(*e))) {
        stopped = true;
        return fail("watch stopped");
      }
    }
    return line.feed(chunk);
  });
  if (stopped) return {};
  if (!r) return r;
  if (!line.blank()) {
    auto e = line.finish();  // the server may leave out the last newline
    if (!e) return std::unexpected(e.error());
    each(std::move(*e));
  }
  return {};
}

}  // namespace evenkeel
