// A JSON document read into a Boost.JSON tree whose memory has a bound: for the single objects
// the client must keep whole (a node it writes back). A plain tree costs up to about 20 times
// its text (an array of small objects), so the answer cap alone does not bound it. The tree and
// the parser's own stack draw on one budget of `maxBytes`; past it the document is refused.
// Fed chunk by chunk as the answer arrives, so the text is never held whole. One thread at a time.
#pragma once

#include <boost/json/stream_parser.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "error.hpp"

namespace evenkeel {

// The budget for one object of the API kept whole: far more than any object the API stores (at
// most 1.5 MiB of text in etcd), far less than a plain tree of a 16 MiB answer would take.
inline constexpr size_t maxObjectTreeBytes = 32u << 20;

class BoundedTreeParser {
 public:
  explicit BoundedTreeParser(size_t maxBytes);
  // Either fails with the reason ("syntax error", "the document takes more than N MiB to hold").
  Result<void> feed(std::string_view chunk);
  // The tree. The budget holds while it is parsed, not after: a copy of it is never refused.
  Result<boost::json::value> finish();

 private:
  const size_t maxBytes;
  std::shared_ptr<size_t> left;  // of the budget, shared with the tree's resource
  boost::json::storage_ptr budget;
  boost::json::stream_parser parser;
  std::optional<Error> failed;
};

// A document already in memory, parsed the same way.
Result<boost::json::value> parseBounded(std::string_view doc, size_t maxBytes = maxObjectTreeBytes);

}  // namespace evenkeel
