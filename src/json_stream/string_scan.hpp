// The byte-level pieces of JSON tokens for the PathParser: the end of a run of plain string
// bytes, escape sequences decoded to UTF-8 byte by byte, and the number grammar byte by byte (so
// that a chunk may end inside either). Free functions and one small state per token; one thread
// at a time.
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

// Where a number is in its grammar (RFC 8259: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?).
enum class Num : uint8_t { Minus, Zero, Int, Dot, Frac, E, ExpSign, Exp };
enum class NumberStep : uint8_t { More, Ended, Bad };

// Whether a number may end in its state.
inline bool numberComplete(Num n) { return n == Num::Zero || n == Num::Int || n == Num::Frac || n == Num::Exp; }

// One byte after a number's first: More (the byte is the number's), Ended (the byte follows the
// number, which is complete), or Bad.
inline NumberStep numberStep(Num& num, char c) {
  using S = NumberStep;
  const bool digit = c >= '0' && c <= '9';
  switch (num) {
    case Num::Minus:
      if (!digit) return S::Bad;
      num = c == '0' ? Num::Zero : Num::Int;
      return S::More;
    case Num::Zero:
    case Num::Int:
      if (digit && num == Num::Int) return S::More;
      if (c == '.') num = Num::Dot;
      else if (c == 'e' || c == 'E') num = Num::E;
      else return S::Ended;
      return S::More;
    case Num::Dot:
      if (!digit) return S::Bad;
      num = Num::Frac;
      return S::More;
    case Num::Frac:
      if (digit) return S::More;
      if (c == 'e' || c == 'E') num = Num::E;
      else return S::Ended;
      return S::More;
    case Num::E:
      if (c == '+' || c == '-') num = Num::ExpSign;
      else if (digit) num = Num::Exp;
      else return S::Bad;
      return S::More;
    case Num::ExpSign:
      if (!digit) return S::Bad;
      num = Num::Exp;
      return S::More;
    case Num::Exp:
      return digit ? S::More : S::Ended;
  }
  return S::Bad;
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
