#include "json_stream/string_scan.hpp"

namespace evenkeel {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendUtf8(std::string& s, uint32_t cp) {
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xc0 | cp >> 6);
    s += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xe0 | cp >> 12);
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
    s += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    s += static_cast<char>(0xf0 | cp >> 18);
    s += static_cast<char>(0x80 | (cp >> 12 & 0x3f));
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
    s += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

}  // namespace

const char* EscapeDecoder::feed(char c, std::string* out) {
  switch (step) {
    case Step::None:
      break;
    case Step::Backslash:
      step = Step::None;
      switch (c) {
        case '"': case '\\': case '/': if (out) *out += c; return nullptr;
        case 'b': if (out) *out += '\b'; return nullptr;
        case 'f': if (out) *out += '\f'; return nullptr;
        case 'n': if (out) *out += '\n'; return nullptr;
        case 'r': if (out) *out += '\r'; return nullptr;
        case 't': if (out) *out += '\t'; return nullptr;
        case 'u': step = Step::Hex; hex = 0; hexDigits = 0; return nullptr;
        default: return "invalid escape";
      }
    case Step::Hex:
    case Step::LowHex: {
      int d = hexValue(c);
      if (d < 0) return "expected hex digit";
      hex = hex << 4 | static_cast<uint32_t>(d);
      if (++hexDigits < 4) return nullptr;
      uint32_t cp = hex;
      if (step == Step::Hex) {
        if (hex >= 0xdc00 && hex <= 0xdfff) return "illegal trailing surrogate";
        if (hex >= 0xd800 && hex <= 0xdbff) {
          high = hex;
          step = Step::LowBackslash;
          return nullptr;
        }
      } else {
        if (hex < 0xdc00 || hex > 0xdfff) return "illegal trailing surrogate";
        cp = 0x10000 + ((high - 0xd800) << 10) + (hex - 0xdc00);
      }
      step = Step::None;
      if (out) appendUtf8(*out, cp);
      return nullptr;
    }
    case Step::LowBackslash:
      if (c != '\\') return "expected a low surrogate";
      step = Step::LowU;
      return nullptr;
    case Step::LowU:
      if (c != 'u') return "expected a low surrogate";
      step = Step::LowHex;
      hex = 0;
      hexDigits = 0;
      return nullptr;
  }
  return nullptr;
}

}  // namespace evenkeel
