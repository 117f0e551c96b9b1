#include "json_stream/path_parser.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "json_stream/path_states.hpp"
#include "json_stream/skip_scan.hpp"
#include "json_stream/string_scan.hpp"

namespace evenkeel {

// Containers open at once, as Boost.JSON's parser allows by default: a deeper document is refused
// (skipped parts count too), which also bounds the work of a hostile one.
static constexpr uint32_t maxDepth = 32;

// The tokenizer is a state machine over the bytes of each chunk: `mode` says what the next byte
// may be, so a chunk may end anywhere. Within a chunk it runs straight from token to token; a
// token cut by the chunk's end keeps its progress (and, when wanted, its text so far) here. The
// machine stays one function of labels, as its hot state (p, e, current) lives in registers
// across every token and a chunk's end resumes it at any label: split into functions, each token
// would pay a call and the resumption would need a second dispatch.
// Strings are not checked for valid UTF-8 (a tenth of the time on large lists with Boost.JSON):
// the API server sends UTF-8, and every text the service writes out again is re-encoded with
// bad bytes replaced.
struct PathParser::Impl {
  enum class Mode : uint8_t { Value, FirstInArray, FirstInObject, Key, Colon, After, String, Number, Literal, Skip, End };

  PathVisitor* visitor;
  PathStates states;
  State* current = nullptr;  // the state of the value being read
  State* frames[maxDepth];   // the state of each open container the visitor entered
  uint64_t arrays = 0;       // bit d: frame d is an array
  uint32_t depth = 0;
  Mode mode = Mode::Value;
  std::optional<Error> failed;

  // A string cut by a chunk's end: whether it is a key, whether its text is kept, an escape
  // in progress.
  bool isKey = false, gathering = false;
  EscapeDecoder escape;
  std::string key;   // a key arriving in parts
  std::string text;  // a wanted value arriving in parts
  Num num = Num::Int;
  const char* literal = "";
  uint8_t literalAt = 0, literalSize = 0;
  SkipScan skip;

  explicit Impl(PathVisitor& v) : visitor(&v), current(states.root()) {}

  bool wants(State& s) {
    if (s.wanted < 0) s.wanted = visitor->wants(s.path);
    return s.wanted;
  }
  bool enters(State& s) {
    if (s.entered < 0) s.entered = visitor->enters(s.path);
    return s.entered;
  }
  State* child(std::string_view k, size_t readable) { return states.child(*frames[depth - 1], k, readable); }
  void keepSpare() {
    if (states.isSpare(current)) current = states.keep(*frames[depth - 1]);
  }
  void push(bool array) {
    frames[depth] = current;
    arrays = array ? arrays | uint64_t{1} << depth : arrays & ~(uint64_t{1} << depth);
    ++depth;
  }
  void reset() {
    current = states.root();
    arrays = 0;
    depth = 0;
    mode = Mode::Value;
    failed.reset();
    escape = {};
    key.clear();
    text.clear();
  }

  // A visitor that failed first keeps its reason.
  bool fail(std::string_view why) {
    failed = visitor->failure ? *visitor->failure : Error{"unable to decode the response body: " + std::string(why)};
    return false;
  }
  // The visitor failed the decoding: its reason is kept.
  bool stopped() {
    failed = *visitor->failure;
    return false;
  }

  bool scalar(std::string_view t, bool isString) {
    visitor->onScalar(current->path, t, isString);
    return !visitor->failure;
  }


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
      visitor->onArrayBegin(current->path);
      if (visitor->failure) return stopped();
      push(true);
      goto firstInArray;
    case '"':
      ++p;
      isKey = false;
      gathering = wants(*current);
      q = plainEnd(p, e);
      if (q != e && *q == '"') {  // the usual case: whole, without escapes
        if (gathering && static_cast<size_t>(q - p) > maxScalarBytes) return fail(valueTooLong);
        if (gathering && !scalar(std::string_view(p, static_cast<size_t>(q - p)), true)) return stopped();
        p = q + 1;
        goto after;
      }
      text.clear();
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
    current = child(std::string_view(p, static_cast<size_t>(q - p)), static_cast<size_t>(e - p));
    p = q + 1;
    goto colon;
  }
  isKey = gathering = true;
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
  visitor->onArrayEnd(current->path);
  if (visitor->failure) return stopped();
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
    while (escape.active()) {
      if (p == e) {
        mode = Mode::String;
        return true;
      }
      if ((why = escape.feed(*p++, gathering ? (isKey ? &key : &text) : nullptr))) return fail(why);
    }
    q = plainEnd(p, e);
    if (gathering) {
      (isKey ? key : text).append(p, static_cast<size_t>(q - p));
      if (isKey && key.size() > maxKeyBytes) {
        key.resize(maxKeyBytes + 1);  // long enough to be a key of no interest, whatever follows
        gathering = false;
      } else if (!isKey && text.size() > maxScalarBytes) {
        return fail(valueTooLong);
      }
    }
    p = q;
    if (p == e) {
      mode = Mode::String;
      return true;
    }
    c = *p++;
    if (c == '"') break;
    if (c != '\\') return fail("control character in a string");
    escape.begin();
  }
  if (isKey) {
    current = child(key, key.size());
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
    NumberStep step = numberStep(num, *p);
    if (step == NumberStep::Bad) return fail("syntax error");
    if (step == NumberStep::Ended) goto numberEnd;
  }
  if (gathering && text.append(q, static_cast<size_t>(p - q)).size() > maxScalarBytes) return fail(valueTooLong);
  mode = Mode::Number;
  return true;
numberEnd:
  if (gathering) {
    std::string_view t(q, static_cast<size_t>(p - q));
    if (!text.empty()) t = text.append(t);
    if (t.size() > maxScalarBytes) return fail(valueTooLong);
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
  if (mode == Mode::Number && depth == 0 && numberComplete(num)) {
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
    for (const char* f = q; f < end && f < q + slice; f += 64) __builtin_prefetch(f, 0, 3);
    impl->run(p, q);
    p = q;
  }
  if (impl->failed) return std::unexpected(*impl->failed);
  return {};
}

Result<void> PathParser::finish() { return impl->finish(); }

void PathParser::reset() { impl->reset(); }

}  // namespace evenkeel
