#include "json_stream/path_parser.hpp"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <optional>
#include <utility>
#include <vector>

#include "json_stream/skip_scan.hpp"

namespace evenkeel {

namespace {

// One path the document has reached, with the visitor's answers for it asked once. Keys are
// matched against a state's children, most often the one after the last match (objects of a list
// repeat their keys in the same order), so no path is built or compared per value.
struct State;

// A key as its length, first and last eight bytes, so that most comparisons are a few integer
// ones (the two words cover keys of up to sixteen bytes, nearly all of them).
struct Key {
  std::string name;
  uint64_t head = 0, tail = 0;
  // `readable`: bytes that may be read from k.data() on, k's own and any after them. With eight
  // of them a short key is one load and a mask rather than a copy of its bytes.
  static uint64_t headOf(std::string_view k, size_t readable) {
    uint64_t h = 0;
    if (readable >= 8) {
      std::memcpy(&h, k.data(), 8);
      if (k.size() < 8) h &= (uint64_t{1} << (8 * k.size())) - 1;
    } else if (!k.empty()) {
      std::memcpy(&h, k.data(), k.size());
    }
    return h;
  }
  static uint64_t tailOf(std::string_view k) {
    uint64_t t = 0;
    if (k.size() > 8) std::memcpy(&t, k.data() + k.size() - 8, 8);
    return t;
  }
  explicit Key(std::string_view k) : name(k), head(headOf(k, k.size())), tail(tailOf(k)) {}
  bool is(std::string_view k, uint64_t h) const {
    return h == head && k.size() == name.size() &&
           (k.size() <= 8 || (tailOf(k) == tail && (k.size() <= 16 || std::memcmp(k.data() + 8, name.data() + 8, k.size() - 16) == 0)));
  }
};

struct State {
  std::string path;
  std::vector<std::pair<Key, State*>> children;
  size_t next = 0;       // the child after the one matched last
  signed char wanted = -1, entered = -1;  // -1: not asked yet
};

// The states are capped so that a document of endless distinct keys cannot grow them; past the
// cap a key of no interest lands on one reused state whose answers are asked afresh.
constexpr size_t maxStates = 4096;

// Containers open at once, as Boost.JSON's parser allows by default: a deeper document is refused
// (skipped parts count too), which also bounds the work of a hostile one.
constexpr uint32_t maxDepth = 32;

bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The first byte in [p, e) that ends a run of plain string bytes: a quote, a backslash or a
// control character (refused inside strings); e when there is none.
const char* plainEnd(const char* p, const char* e) {
  const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1f);
  while (e - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
                               _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
    if (int m = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(m));
    p += 16;
  }
  for (; p < e; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) return p;
  }
  return p;
}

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

bool leadsTo(std::string_view path, std::string_view wanted) {
  return wanted.starts_with(path) && (wanted.size() == path.size() || wanted[path.size()] == '/');
}

// The tokenizer is a state machine over the bytes of each chunk: `mode` says what the next byte
// may be, so a chunk may end anywhere. Within a chunk it runs straight from token to token; a
// token cut by the chunk's end keeps its progress (and, when wanted, its text so far) here.
// Strings are not checked for valid UTF-8 (a tenth of the time on large lists with Boost.JSON):
// the API server sends UTF-8, and every text the service writes out again is re-encoded with
// bad bytes replaced.
struct PathParser::Impl {
  enum class Mode : uint8_t { Value, FirstInArray, FirstInObject, Key, Colon, After, String, Number, Literal, Skip, End };
  enum class Escape : uint8_t { None, Backslash, Hex, LowBackslash, LowU, LowHex };
  enum class Num : uint8_t { Minus, Zero, Int, Dot, Frac, E, ExpSign, Exp };

  PathVisitor* visitor;
  std::deque<State> states;  // a deque: states keep their addresses as it grows
  State spare;               // past the cap: the state of a key of no interest
  State* current = nullptr;  // the state of the value being read
  State* frames[maxDepth];   // the state of each open container the visitor entered
  uint64_t arrays = 0;       // bit d: frame d is an array
  uint32_t depth = 0;
  Mode mode = Mode::Value;
  std::optional<Error> failed;

  // A string cut by a chunk's end: whether it is a key, whether its text is kept, an escape
  // in progress.
  bool isKey = false, gathering = false;
  Escape escape = Escape::None;
  uint8_t hexDigits = 0;
  uint32_t hex = 0, high = 0;
  std::string key;   // a key arriving in parts
  std::string text;  // a wanted value arriving in parts
  Num num = Num::Int;
  const char* literal = "";
  uint8_t literalAt = 0, literalSize = 0;
  SkipScan skip;

  explicit Impl(PathVisitor& v) : visitor(&v) { current = &states.emplace_back(); }

  bool wants(State& s) {
    if (s.wanted < 0) s.wanted = visitor->wants(s.path);
    return s.wanted;
  }
  bool enters(State& s) {
    if (s.entered < 0) s.entered = visitor->enters(s.path);
    return s.entered;
  }
  State* newChild(State& parent, std::string_view k) {
    State& s = states.emplace_back();
    s.path.reserve(parent.path.size() + 1 + k.size());
    s.path.append(parent.path).append("/").append(k);
    parent.children.emplace_back(Key(k), &s);
    parent.next = parent.children.size();
    return &s;
  }
  State* child(State& parent, std::string_view k, size_t readable) {
    auto& c = parent.children;
    size_t n = c.size();
    uint64_t h = Key::headOf(k, readable);
    if (parent.next < n && c[parent.next].first.is(k, h)) return c[parent.next++].second;
    return search(parent, k, h);
  }
  [[gnu::noinline]] State* search(State& parent, std::string_view k, uint64_t h) {
    auto& c = parent.children;
    size_t n = c.size();
    for (size_t i = 0, j = parent.next; i < n; ++i, ++j) {
      if (j >= n) j = 0;
      if (c[j].first.is(k, h)) {
        parent.next = j + 1;
        return c[j].second;
      }
    }
    if (states.size() < maxStates) return newChild(parent, k);
    spare.path.assign(parent.path).append("/").append(k);
    spare.wanted = spare.entered = -1;
    return &spare;
  }
  // A container the visitor enters past the cap gets a state of its own (the visitor's interest
  // bounds how many), as its keys need a parent that the next key does not overwrite.
  void keepSpare() {
    if (current != &spare) return;
    State& parent = *frames[depth - 1];
    State& s = states.emplace_back(std::move(spare));
    spare = State{};
    parent.children.emplace_back(Key(std::string_view(s.path).substr(parent.path.size() + 1)), &s);
    current = &s;
  }
  void push(bool array) {
    frames[depth] = current;
    arrays = array ? arrays | uint64_t{1} << depth : arrays & ~(uint64_t{1} << depth);
    ++depth;
  }

  // A visitor that failed first keeps its reason.
  bool fail(const char* why) {
    failed = visitor->failure ? *visitor->failure : Error{std::string("unable to decode the response body: ") + why};
    return false;
  }
  // The visitor failed the decoding: its reason is kept.
  bool stopped() {
    failed = *visitor->failure;
    return false;
  }

  void put(char c) {
    if (gathering) (isKey ? key : text) += c;
  }
  // One byte of an escape sequence: nullptr, or why it is malformed. Surrogates must pair up.
  const char* escapeStep(char c) {
    switch (escape) {
      case Escape::None:
        break;
      case Escape::Backslash:
        escape = Escape::None;
        switch (c) {
          case '"': case '\\': case '/': put(c); return nullptr;
          case 'b': put('\b'); return nullptr;
          case 'f': put('\f'); return nullptr;
          case 'n': put('\n'); return nullptr;
          case 'r': put('\r'); return nullptr;
          case 't': put('\t'); return nullptr;
          case 'u': escape = Escape::Hex; hex = 0; hexDigits = 0; return nullptr;
          default: return "invalid escape";
        }
      case Escape::Hex:
      case Escape::LowHex: {
        int d = hexValue(c);
        if (d < 0) return "expected hex digit";
        hex = hex << 4 | static_cast<uint32_t>(d);
        if (++hexDigits < 4) return nullptr;
        uint32_t cp = hex;
        if (escape == Escape::Hex) {
          if (hex >= 0xdc00 && hex <= 0xdfff) return "illegal trailing surrogate";
          if (hex >= 0xd800 && hex <= 0xdbff) {
            high = hex;
            escape = Escape::LowBackslash;
            return nullptr;
          }
        } else {
          if (hex < 0xdc00 || hex > 0xdfff) return "illegal trailing surrogate";
          cp = 0x10000 + ((high - 0xd800) << 10) + (hex - 0xdc00);
        }
        escape = Escape::None;
        if (gathering) appendUtf8(isKey ? key : text, cp);
        return nullptr;
      }
      case Escape::LowBackslash:
        if (c != '\\') return "expected a low surrogate";
        escape = Escape::LowU;
        return nullptr;
      case Escape::LowU:
        if (c != 'u') return "expected a low surrogate";
        escape = Escape::LowHex;
        hex = 0;
        hexDigits = 0;
        return nullptr;
    }
    return nullptr;
  }

  bool scalar(std::string_view t, bool isString) {
    visitor->onScalar(current->path, t, isString);
    return !visitor->failure;
  }

  // Whether a number may end in its state.
  static bool complete(Num n) { return n == Num::Zero || n == Num::Int || n == Num::Frac || n == Num::Exp; }

  bool run(const char* p, const char* e);
  Result<void> finish();
};

// Each label is a place in the grammar; a chunk that ends there records it in `mode`.
#define EVENKEEL_BLANKS(at)                                   \
  while (p != e && isBlank(*p)) ++p;                          \
  if (p == e) {                                               \
    mode = at;                                                \
    return true;                                              \
  }

bool PathParser::Impl::run(const char* p, const char* e) {
  const char* q;
  const char* why;
  char c;
  switch (mode) {
    case Mode::Value: goto value;
    case Mode::FirstInArray: goto firstInArray;
    case Mode::FirstInObject: goto firstInObject;
    case Mode::Key: goto nextKey;
    case Mode::Colon: goto colon;
    case Mode::After: goto after;
    case Mode::String: goto stringMore;
    case Mode::Number: q = p; goto numberMore;
    case Mode::Literal: goto literalMore;
    case Mode::Skip: goto skipMore;
    case Mode::End: goto end;
  }

value:
  EVENKEEL_BLANKS(Mode::Value)
  switch (*p) {
    case '{':
      ++p;
      if (depth == maxDepth) return fail("too deep");
      visitor->onObjectBegin(current->path);
      if (!enters(*current)) {
        if (visitor->failure) return stopped();
        skip.start(maxDepth - depth);
        goto skipMore;
      }
      if (visitor->failure) return stopped();
      keepSpare();
      push(false);
      goto firstInObject;
    case '[':
      ++p;
      if (depth == maxDepth) return fail("too deep");
      if (!enters(*current)) {
        skip.start(maxDepth - depth);
        goto skipMore;
      }
      keepSpare();
      push(true);
      goto firstInArray;
    case '"':
      ++p;
      isKey = false;
      gathering = wants(*current);
      q = plainEnd(p, e);
      if (q != e && *q == '"') {  // the usual case: whole, without escapes
        if (gathering && !scalar(std::string_view(p, static_cast<size_t>(q - p)), true)) return stopped();
        p = q + 1;
        goto after;
      }
      text.clear();
      escape = Escape::None;
      goto stringMore;
    case 't': literal = "true"; literalSize = 4; goto literalBegin;
    case 'f': literal = "false"; literalSize = 5; goto literalBegin;
    case 'n': literal = "null"; literalSize = 4; goto literalBegin;
    case '-': num = Num::Minus; goto numberBegin;
    case '0': num = Num::Zero; goto numberBegin;
    case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      num = Num::Int;
      goto numberBegin;
    default:
      return fail("syntax error");
  }

firstInObject:
  EVENKEEL_BLANKS(Mode::FirstInObject)
  if (*p == '}') {
    ++p;
    goto closeObject;
  }
  goto keyBegin;

nextKey:
  EVENKEEL_BLANKS(Mode::Key)
keyBegin:
  if (*p != '"') return fail("syntax error");
  ++p;
  q = plainEnd(p, e);
  if (q != e && *q == '"') {  // the usual case: the whole key at once
    current = child(*frames[depth - 1], std::string_view(p, static_cast<size_t>(q - p)), static_cast<size_t>(e - p));
    p = q + 1;
    goto colon;
  }
  isKey = gathering = true;
  escape = Escape::None;
  goto stringMore;

colon:
  EVENKEEL_BLANKS(Mode::Colon)
  if (*p != ':') return fail("syntax error");
  ++p;
  goto value;

after:
  if (depth == 0) goto end;
  EVENKEEL_BLANKS(Mode::After)
  c = *p++;
  if (c == ',') {
    if (arrays >> (depth - 1) & 1) goto value;
    goto nextKey;
  }
  if (c == (arrays >> (depth - 1) & 1 ? ']' : '}')) {
    if (c == ']') goto closeArray;
    goto closeObject;
  }
  return fail("syntax error");

closeObject:
  current = frames[--depth];
  visitor->onObjectEnd(current->path);
  if (visitor->failure) return stopped();
  goto after;

closeArray:
  current = frames[--depth];
  goto after;

firstInArray:
  EVENKEEL_BLANKS(Mode::FirstInArray)
  if (*p == ']') {
    ++p;
    goto closeArray;
  }
  goto value;

stringMore:
  for (;;) {
    while (escape != Escape::None) {
      if (p == e) {
        mode = Mode::String;
        return true;
      }
      if ((why = escapeStep(*p++))) return fail(why);
    }
    q = plainEnd(p, e);
    if (gathering) (isKey ? key : text).append(p, static_cast<size_t>(q - p));
    p = q;
    if (p == e) {
      mode = Mode::String;
      return true;
    }
    c = *p++;
    if (c == '"') break;
    if (c != '\\') return fail("control character in a string");
    escape = Escape::Backslash;
  }
  if (isKey) {
    current = child(*frames[depth - 1], key, key.size());
    key.clear();
    goto colon;
  }
  if (gathering && !scalar(text, true)) return stopped();
  goto after;

numberBegin:
  gathering = wants(*current);
  text.clear();
  q = p++;
numberMore:  // q: where this chunk's part of the number starts
  for (; p != e; ++p) {
    c = *p;
    bool digit = c >= '0' && c <= '9';
    switch (num) {
      case Num::Minus:
        if (!digit) return fail("syntax error");
        num = c == '0' ? Num::Zero : Num::Int;
        continue;
      case Num::Zero:
      case Num::Int:
        if (digit && num == Num::Int) continue;
        if (c == '.') num = Num::Dot;
        else if (c == 'e' || c == 'E') num = Num::E;
        else goto numberEnd;
        continue;
      case Num::Dot:
        if (!digit) return fail("syntax error");
        num = Num::Frac;
        continue;
      case Num::Frac:
        if (digit) continue;
        if (c == 'e' || c == 'E') num = Num::E;
        else goto numberEnd;
        continue;
      case Num::E:
        if (c == '+' || c == '-') num = Num::ExpSign;
        else if (digit) num = Num::Exp;
        else return fail("syntax error");
        continue;
      case Num::ExpSign:
        if (!digit) return fail("syntax error");
        num = Num::Exp;
        continue;
      case Num::Exp:
        if (digit) continue;
        goto numberEnd;
    }
  }
  if (gathering) text.append(q, static_cast<size_t>(p - q));
  mode = Mode::Number;
  return true;
numberEnd:
  if (gathering) {
    std::string_view t(q, static_cast<size_t>(p - q));
    if (!text.empty()) t = text.append(t);
    if (!scalar(t, false)) return stopped();
  }
  goto after;

literalBegin:
  ++p;
  literalAt = 1;
literalMore:
  for (; literalAt < literalSize; ++literalAt, ++p) {
    if (p == e) {
      mode = Mode::Literal;
      return true;
    }
    if (*p != literal[literalAt]) return fail("syntax error");
  }
  if (literal[0] != 'n' && wants(*current) && !scalar(literal, false)) return stopped();
  goto after;

skipMore:
  q = skip.run(p, e);
  if (q == nullptr) {
    if (skip.tooDeep) return fail("too deep");
    mode = Mode::Skip;
    return true;
  }
  p = q;
  goto after;

end:
  while (p != e && isBlank(*p)) ++p;
  if (p != e) return fail("invalid character after top-level value");
  mode = Mode::End;
  return true;
}

#undef EVENKEEL_BLANKS

Result<void> PathParser::Impl::finish() {
  if (failed) return std::unexpected(*failed);
  // A number ends at the first byte after it; one that ends the document has none.
  if (mode == Mode::Number && depth == 0 && complete(num)) {
    if (gathering && !scalar(text, false)) {
      stopped();
      return std::unexpected(*failed);
    }
    mode = Mode::End;
  }
  if (mode != Mode::End) {
    fail("unexpected end of data");
    return std::unexpected(*failed);
  }
  return {};
}

PathParser::PathParser(PathVisitor& visitor) : impl(std::make_unique<Impl>(visitor)) {}
PathParser::~PathParser() = default;

// A chunk is tokenized in slices, each next one asked from memory while this one is read: the
// tokenizer reads faster than a core's own prefetching brings lines in from memory, and a
// mispredicted branch would throw away the loads it had started ahead.
Result<void> PathParser::feed(std::string_view chunk) {
  constexpr size_t slice = 4096;
  const char* p = chunk.data();
  const char* end = p + chunk.size();
  while (p != end && !impl->failed) {
    const char* q = end - p > static_cast<ptrdiff_t>(slice) ? p + slice : end;
    for (const char* f = q; f < end && f < q + slice; f += 64) _mm_prefetch(f, _MM_HINT_T0);
    impl->run(p, q);
    p = q;
  }
  if (impl->failed) return std::unexpected(*impl->failed);
  return {};
}

Result<void> PathParser::finish() { return impl->finish(); }

}  // namespace evenkeel
