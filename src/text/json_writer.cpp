#include "text/json_writer.hpp"

#include <fmt/format.h>

#include "text/json_string.hpp"

namespace evenkeel {

void JsonWriter::separate() {
  if (comma) out.push_back(',');
  comma = true;
}

void JsonWriter::open(char c) {
  separate();
  out.push_back(c);
  comma = false;
}

void JsonWriter::end(char c) {
  out.push_back(c);
  comma = true;
}

JsonWriter& JsonWriter::key(std::string_view k) {
  separate();
  out.push_back('"');
  out += k;
  out += "\":";
  comma = false;  // the value follows without one
  return *this;
}

JsonWriter& JsonWriter::escapedKey(std::string_view k) {
  separate();
  appendJsonString(out, k);
  out.push_back(':');
  comma = false;
  return *this;
}

void JsonWriter::string(std::string_view s) {
  separate();
  appendJsonString(out, s);
}

void JsonWriter::number(int64_t n) {
  separate();
  fmt::format_to(std::back_inserter(out), "{}", n);
}

void JsonWriter::number(uint64_t n) {
  separate();
  fmt::format_to(std::back_inserter(out), "{}", n);
}

void JsonWriter::number(const std::optional<int64_t>& n) {
  if (n) {
    number(*n);
  } else {
    null();
  }
}

void JsonWriter::fixed(double d, int decimals) {
  separate();
  fmt::format_to(std::back_inserter(out), "{:.{}f}", d, decimals);
}

void JsonWriter::boolean(bool b) {
  separate();
  out += b ? "true" : "false";
}

void JsonWriter::null() {
  separate();
  out += "null";
}

std::string& JsonWriter::raw() {
  separate();
  return out;
}

}  // namespace evenkeel
