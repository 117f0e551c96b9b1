#include "web/transfer_coding.hpp"

#include <boost/beast/core/string.hpp>
#include <string_view>

namespace evenkeel {

bool framedByKnownCoding(const boost::beast::http::fields& fields, unsigned version) {
  auto [from, to] = fields.equal_range(boost::beast::http::field::transfer_encoding);
  if (from == to) return true;
  if (version < 11) return false;
  int codings = 0;
  bool chunked = false;
  for (auto it = from; it != to; ++it) {
    std::string_view list(it->value().data(), it->value().size());
    while (!list.empty()) {
      size_t comma = list.find(',');
      std::string_view element = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      size_t first = element.find_first_not_of(" \t");
      if (first == std::string_view::npos) continue;  // an empty list element
      element = element.substr(first, element.find_last_not_of(" \t") - first + 1);
      ++codings;
      chunked = boost::beast::iequals(element, "chunked");
    }
  }
  return codings == 1 && chunked;
}

}  // namespace evenkeel
