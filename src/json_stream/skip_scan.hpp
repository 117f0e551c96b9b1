// Passing over a JSON container nobody reads, by scanning for its closing bracket instead of
// tokenizing it. Only the structure is followed: quotes (with backslash escapes) and brackets
// outside strings. The scan checks that brackets balance, that strings end and that the nesting
// stays within a limit; it does not check tokens, bracket kinds or what lies between them, so a
// skipped part that is not valid JSON but balances is passed over. Resumable at any byte: the
// scan keeps its depth, whether it is inside a string and whether the next byte is escaped.
// Sixty-four bytes at a time (their masks with SSE2 where json_stream/simd.hpp has it, byte by
// byte elsewhere), one plain pass where a block holds no backslash, bracket by bracket where one
// may close the container. One scan per thread.
#pragma once

#include <cstdint>
#include <cstring>

#include "json_stream/simd.hpp"

namespace evenkeel {

struct SkipScan {
  uint32_t depth = 0;  // brackets open, the skipped container's own included
  uint32_t limit = 0;  // the most that may be open
  bool inString = false;
  bool escaped = false;  // inside a string, the next byte follows a backslash
  bool tooDeep = false;

  void start(uint32_t maxOpen) {
    depth = 1;
    limit = maxOpen;
    inString = escaped = tooDeep = false;
  }

  // Scans [p, e): the byte after the container's closing bracket, or nullptr when the chunk
  // ended first (or the nesting went past the limit: tooDeep).
  const char* run(const char* p, const char* e) {
    alignas(16) char tail[64];
    while (p < e) {
      if (escaped) {  // the byte after a backslash that ended the last block
        escaped = false;
        ++p;
        continue;
      }
      size_t n = static_cast<size_t>(e - p);
      const char* block = p;
      if (n < 64) {  // the zeros past the end match nothing
        std::memset(tail, 0, sizeof tail);
        std::memcpy(tail, p, n);
        block = tail;
      } else {
        n = 64;
      }
      Masks m = masks(block);
      int end = m.backslashes ? slowBlock(m, n) : fastBlock(m);
      if (end == -2) return nullptr;
      if (end >= 0) return p + end + 1;
      p += n;
    }
    return nullptr;
  }

 private:
  struct Masks {
    uint64_t quotes, backslashes, opens, closes;
  };

  static Masks masks(const char* b) {
    Masks m{};
#if EVENKEEL_SSE2
    const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\');
    const __m128i lower = _mm_set1_epi8(0x20), open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}');
    for (int i = 0; i < 4; ++i) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * i));
      __m128i folded = _mm_or_si128(v, lower);  // '[' and ']' become '{' and '}'
      auto bits = [&](__m128i x) { return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(x))) << (16 * i); };
      m.quotes |= bits(_mm_cmpeq_epi8(v, quote));
      m.backslashes |= bits(_mm_cmpeq_epi8(v, slash));
      m.opens |= bits(_mm_cmpeq_epi8(folded, open));
      m.closes |= bits(_mm_cmpeq_epi8(folded, close));
    }
#else
    for (int i = 0; i < 64; ++i) {
      const uint64_t bit = uint64_t{1} << i;
      const char c = b[i], folded = static_cast<char>(c | 0x20);  // '[' and ']' become '{' and '}'
      if (c == '"') m.quotes |= bit;
      if (c == '\\') m.backslashes |= bit;
      if (folded == '{') m.opens |= bit;
      if (folded == '}') m.closes |= bit;
    }
#endif
    return m;
  }

  // Bits set, without the POPCNT instruction, which the baseline lacks (the compiler's fallback
  // is a call into libgcc).
  static uint32_t count(uint64_t x) {
    x -= x >> 1 & 0x5555555555555555;
    x = (x & 0x3333333333333333) + (x >> 2 & 0x3333333333333333);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0f;
    return static_cast<uint32_t>(x * 0x0101010101010101 >> 56);
  }

  // Brackets outside strings in order: the index of the one closing the container, or -1.
  int walkBrackets(uint64_t brackets, uint64_t opens) {
    while (brackets) {
      int i = __builtin_ctzll(brackets);
      brackets &= brackets - 1;
      if (opens >> i & 1) {
        if (depth == limit) {
          tooDeep = true;
          return -2;
        }
        ++depth;
      } else if (--depth == 0) {
        return i;
      }
    }
    return -1;
  }

  // No backslash: the strings are the runs between quote pairs (a prefix XOR of the quotes).
  int fastBlock(const Masks& m) {
    uint64_t s = m.quotes;
    s ^= s << 1;
    s ^= s << 2;
    s ^= s << 4;
    s ^= s << 8;
    s ^= s << 16;
    s ^= s << 32;
    if (inString) s = ~s;
    inString = s >> 63;
    uint64_t opens = m.opens & ~s, closes = m.closes & ~s;
    uint32_t nOpen = opens ? count(opens) : 0, nClose = closes ? count(closes) : 0;
    if (nClose < depth && depth + nOpen <= limit) {  // neither closes the container nor nests too deep
      depth = depth + nOpen - nClose;
      return -1;
    }
    return walkBrackets(opens | closes, opens);
  }

  // With backslashes: byte by structural byte, so that an escaped quote is not taken for one.
  int slowBlock(const Masks& m, size_t n) {
    uint64_t all = m.quotes | m.backslashes | m.opens | m.closes;
    while (all) {
      int i = __builtin_ctzll(all);
      uint64_t bit = uint64_t{1} << i;
      all &= all - 1;
      if (inString) {
        if (m.backslashes & bit) {
          if (static_cast<size_t>(i) + 1 >= n) escaped = true;
          else all &= ~(bit << 1);
        } else if (m.quotes & bit) {
          inString = false;
        }
      } else if (m.quotes & bit) {
        inString = true;
      } else if (m.opens & bit) {
        if (depth == limit) {
          tooDeep = true;
          return -2;
        }
        ++depth;
      } else if (m.closes & bit) {
        if (--depth == 0) return i;
      }
    }
    return -1;
  }
};

}  // namespace evenkeel
