// The byte-level pieces of JSON strings for the PathParser: the end of a run of plain string
// bytes, and escape sequences decoded to UTF-8 byte by byte (so that a chunk may end inside
// one). Free functions and one small state per string; one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "json_stream/simd.hpp"

namespace evenkeel {

inline bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The first byte in [p, e) that ends a run of plain string bytes: a quote, a backslash or a
// control character (refused inside strings); e when there is none.
inline const char* plainEnd(const char* p, const char* e) {
#if EVENKEEL_SSE2
  const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1f);
  while (e - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
                               _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
    if (int m = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(m));
    p += 16;
  }
#endif
  for (; p < e; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) return p;
  }
  return p;
}

// An escape sequence in progress ("\n", "\u00e9", a surrogate pair "\ud83d\ude00"), fed the
// bytes after its backslash.
struct EscapeDecoder {
  enum class Step : uint8_t { None, Backslash, Hex, LowBackslash, LowU, LowHex };
  Step step = Step::None;
  uint8_t hexDigits = 0;
  uint32_t hex = 0, high = 0;

  bool active() const { return step != Step::None; }
  void begin() { step = Step::Backslash; }
  // One byte: nullptr, or why the sequence is malformed. What it decodes to is appended to `out`
  // when given. Surrogates must pair up.
  const char* feed(char c, std::string* out);
};

}  // namespace evenkeel
