#include "cluster/quantity.hpp"

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <limits>
#include <optional>
#include <vector>

namespace evenkeel {
namespace {

constexpr const char* formatError =
    "quantities must match the regular expression '^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'";

// A quantity as written: ±digits × 10^exp10 × 2^exp2, where digits spans the integer and the
// fraction part and exp10 already accounts for the fraction's length.
struct Parsed {
  bool negative = false;
  std::string_view digits;  // may hold a '.', skipped when reading
  int64_t exp10 = 0;
  int64_t exp2 = 0;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool parseSuffix(std::string_view s, Parsed& p) {
  static constexpr struct {
    std::string_view name;
    int exp10, exp2;
  } table[] = {{"", 0, 0},   {"n", -9, 0},  {"u", -6, 0},  {"m", -3, 0},  {"k", 3, 0},
               {"M", 6, 0},  {"G", 9, 0},   {"T", 12, 0},  {"P", 15, 0},  {"E", 18, 0},
               {"Ki", 0, 10}, {"Mi", 0, 20}, {"Gi", 0, 30}, {"Ti", 0, 40}, {"Pi", 0, 50},
               {"Ei", 0, 60}};
  for (const auto& row : table) {
    if (s == row.name) {
      p.exp10 += row.exp10;
      p.exp2 += row.exp2;
      return true;
    }
  }
  // Decimal exponent: e or E, an optional sign, one or more digits.
  if (s.size() < 2 || (s[0] != 'e' && s[0] != 'E')) return false;
  s.remove_prefix(1);
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  int64_t e = 0;
  for (char c : s) {
    if (!isDigit(c)) return false;
    // Beyond a million the result is 0 or saturated anyway; stop growing so nothing overflows.
    if (e < 1'000'000) e = e * 10 + (c - '0');
  }
  p.exp10 += neg ? -e : e;
  return true;
}

std::optional<Parsed> parse(std::string_view s) {
  Parsed p;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) p.negative = s[i++] == '-';
  size_t start = i;
  while (i < s.size() && isDigit(s[i])) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t fracStart = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    p.exp10 -= static_cast<int64_t>(i - fracStart);
  }
  p.digits = s.substr(start, i - start);
  // A lone sign, "." and "-." read as zero; an empty text or a bare suffix do not.
  if (p.digits.empty() && start == 0) return std::nullopt;
  if (!parseSuffix(s.substr(i), p)) return std::nullopt;
  return p;
}

// A little unsigned big integer, base 10^9, least significant limb first. It holds at most about
// a hundred digits (see roundedAmount), so this only has to be exact, not fast.
struct BigUnsigned {
  std::vector<uint32_t> limbs;
  static constexpr uint64_t base = 1'000'000'000;

  bool zero() const { return limbs.empty(); }
  void mulAdd(uint32_t mul, uint32_t add) {
    uint64_t carry = add;
    for (auto& l : limbs) {
      uint64_t v = static_cast<uint64_t>(l) * mul + carry;
      l = static_cast<uint32_t>(v % base);
      carry = v / base;
    }
    while (carry) {
      limbs.push_back(static_cast<uint32_t>(carry % base));
      carry /= base;
    }
  }
  uint32_t divSmall(uint32_t d) {  // returns the remainder
    uint64_t rem = 0;
    for (size_t k = limbs.size(); k-- > 0;) {
      uint64_t cur = limbs[k] + rem * base;
      limbs[k] = static_cast<uint32_t>(cur / d);
      rem = cur % d;
    }
    while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
    return static_cast<uint32_t>(rem);
  }
  bool above(uint64_t limit) const {
    if (limbs.size() > 3) return true;
    unsigned __int128 v = 0;
    for (size_t k = limbs.size(); k-- > 0;) v = v * base + limbs[k];
    return v > limit;
  }
  uint64_t low() const {
    uint64_t v = 0;
    for (size_t k = limbs.size(); k-- > 0;) v = v * base + limbs[k];
    return v;
  }
};

// ceil(|digits| × 10^(exp10 + scale) × 2^exp2), saturated; the sign is applied afterwards.
// However long the text, at most about a hundred digits are worked with: a value of more than
// 40 integer digits is saturated at once, and digits below 10^-70 only decide whether there is
// a remainder to round up (with 2^exp2 at most 2^60, such digits cannot change the integer part).
int64_t roundedAmount(const Parsed& p, int scale) {
  constexpr uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  constexpr int64_t maxIntegerDigits = 40, keptFractionDigits = 70;
  const std::string_view d = p.digits;
  size_t first = 0;  // the first significant digit
  while (first < d.size() && (d[first] == '0' || d[first] == '.')) ++first;
  int64_t significant = 0;
  for (size_t i = first; i < d.size(); ++i) significant += d[i] != '.';
  if (significant == 0) return 0;
  const int64_t e = p.exp10 + scale;
  bool saturated = significant + e > maxIntegerDigits;
  BigUnsigned n;
  if (!saturated) {
    const int64_t keep = std::clamp<int64_t>(significant + e + keptFractionDigits, 0, significant);
    bool remainder = false;  // a dropped digit that is not zero
    int64_t seen = 0;
    for (size_t i = first; i < d.size(); ++i) {
      if (d[i] == '.') continue;
      if (seen++ < keep) n.mulAdd(10, static_cast<uint32_t>(d[i] - '0'));
      else remainder |= d[i] != '0';
    }
    const int64_t kept = e + (significant - keep);  // the power of ten of the kept digits
    for (int64_t k = 0; k < p.exp2 && !saturated; ++k) {
      n.mulAdd(2, 0);
      saturated = n.above(limit) && kept >= 0;
    }
    for (int64_t k = 0; k < kept && !saturated; ++k) {
      n.mulAdd(10, 0);
      saturated = n.above(limit);
    }
    for (int64_t k = 0; k < -kept && !n.zero(); ++k) remainder |= n.divSmall(10) != 0;
    if (remainder) n.mulAdd(1, 1);
    saturated = saturated || n.above(limit);
  }
  int64_t magnitude = saturated ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(n.low());
  if (!p.negative) return magnitude;
  return saturated ? std::numeric_limits<int64_t>::min() : -magnitude;
}

Result<int64_t> parseScaled(std::string_view text, int scale) {
  auto p = parse(text);
  if (!p) return fail(fmt::format("unable to parse quantity \"{}\": {}", text, formatError));
  return roundedAmount(*p, scale);
}

}  // namespace

Result<int64_t> quantityMilli(std::string_view text) { return parseScaled(text, 3); }
Result<int64_t> quantityValue(std::string_view text) { return parseScaled(text, 0); }

}  // namespace evenkeel
