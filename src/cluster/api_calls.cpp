#include "cluster/api_calls.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace evenkeel {

namespace {

// The text of api_calls.json, put into a string literal by the build.
constexpr const char* tableText =
#include "cluster/api_calls_json.inc"
    ;

std::vector<ApiCall> parseTable() {
  const boost::json::value table = boost::json::parse(tableText);
  std::vector<ApiCall> calls;
  for (const auto& row : table.as_array()) {
    const auto& o = row.as_object();
    const auto* option = o.if_contains("option");
    calls.push_back({std::string(o.at("verb").as_string()), std::string(o.at("group").as_string()),
                     std::string(o.at("resource").as_string()), option ? std::string(option->as_string()) : ""});
  }
  return calls;
}

}  // namespace

const std::vector<ApiCall>& apiCalls() {
  // The table is part of the build and checked by the tests: a malformed one throws here at once.
  static const std::vector<ApiCall> calls = parseTable();
  return calls;
}

}  // namespace evenkeel
