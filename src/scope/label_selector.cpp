/*
 * Turns the text of a label selector into a list of requirements and tests those against an
 * object's labels. A lexer hands out one token at a time, with a one-token look-ahead; one
 * function reads a single requirement and leaves the comma after it to the loop that joins them.
 * The first malformed part ends the parse with an error naming what was found. Parsing leaves
 * value sets sorted, and matching relies on that order for its binary search.
 */
#include "scope/label_selector.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace evenkeel {

namespace {

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool lowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A label name or non-empty value: alphanumerics at both ends, '-', '_' and '.' between.
bool validName(std::string_view s) {
  // The empty check has to come first, since front() and back() are undefined on an empty view.
  if (s.empty() || s.size() > 63 || !alnum(s.front()) || !alnum(s.back())) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return alnum(c) || c == '-' || c == '_' || c == '.'; });
}

// A DNS subdomain: dot-separated lower-case labels, each alphanumeric at both ends.
bool validSubdomain(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty part stands for a leading, trailing or doubled dot, so "a..b" is refused at its
    // second part.
    if (part.empty() || !lowerAlnum(part.front()) || !lowerAlnum(part.back())) return false;
    if (!std::all_of(part.begin(), part.end(), [](char c) { return lowerAlnum(c) || c == '-'; })) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Other covers '<' and '>', which no requirement accepts: they are tokens of their own so that
// they end a word and show up in the error.
enum class Tok { End, Word, Not, NotEquals, Equals, DoubleEquals, Open, Close, Comma, Other };

bool special(char c) { return c == '!' || c == '=' || c == '(' || c == ')' || c == ',' || c == '<' || c == '>'; }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Splits the text as the API server's selector lexer does: words are runs of anything but blanks
// and the operator characters.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // Word tokens are views into the caller's text, which must outlive them. Once the text is used
  // up, each further call gives End again.
  std::pair<Tok, std::string_view> next() {
    while (pos_ < text_.size() && blank(text_[pos_])) ++pos_;
    if (pos_ == text_.size()) return {Tok::End, {}};
    size_t start = pos_;
    char c = text_[pos_++];
    auto two = [&](char second) { return pos_ < text_.size() && text_[pos_] == second ? (++pos_, true) : false; };
    switch (c) {
      // The braces evaluate left to right, so two() has already moved pos_ when the length is
      // taken: "!=" at 0 gives substr(0, 2), a lone "!" gives substr(0, 1).
      case '!': return {two('=') ? Tok::NotEquals : Tok::Not, text_.substr(start, pos_ - start)};
      case '=': return {two('=') ? Tok::DoubleEquals : Tok::Equals, text_.substr(start, pos_ - start)};
      case '(': return {Tok::Open, "("};
      case ')': return {Tok::Close, ")"};
      case ',': return {Tok::Comma, ","};
      case '<':
      case '>': return {Tok::Other, text_.substr(start, 1)};
      default: break;
    }
    while (pos_ < text_.size() && !blank(text_[pos_]) && !special(text_[pos_])) ++pos_;
    return {Tok::Word, text_.substr(start, pos_ - start)};
  }

  std::pair<Tok, std::string_view> peek() {
    size_t saved = pos_;
    auto t = next();
    pos_ = saved;
    return t;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

std::string shown(std::pair<Tok, std::string_view> t) { return t.first == Tok::End ? "the end" : fmt::format("'{}'", t.second); }

// Splits at the first slash only. A second one falls into the name, where validName refuses it, so
// "a/b/c" fails, as does "/b" for its empty prefix.
Result<std::string> key(std::string_view word) {
  size_t slash = word.find('/');
  bool ok = slash == std::string_view::npos ? validName(word)
                                            : validSubdomain(word.substr(0, slash)) && validName(word.substr(slash + 1));
  if (!ok) return fail(fmt::format("invalid label key '{}'", word));
  return std::string(word);
}

Result<std::string> value(std::string_view word) {
  if (!validLabelValue(word)) return fail(fmt::format("invalid label value '{}'", word));
  return std::string(word);
}

// The value after `=`, `==` or `!=`: a word, or nothing before a comma or the end.
Result<std::string> exactValue(Lexer& lex) {
  auto t = lex.peek();
  // The comma or end stays unread, because parseLabelSelector needs it to tell whether another
  // requirement follows.
  if (t.first == Tok::End || t.first == Tok::Comma) return std::string();
  lex.next();
  if (t.first != Tok::Word) return fail(fmt::format("found {}, expected a value", shown(t)));
  return value(t.second);
}

// `(a, b)`; an entry may be empty, the set may not.
Result<std::vector<std::string>> valueSet(Lexer& lex) {
  auto t = lex.next();
  if (t.first != Tok::Open) return fail(fmt::format("found {}, expected '('", shown(t)));
  std::vector<std::string> values;
  // Only "()" is refused here; "(,)" goes on and yields one empty value once duplicates are
  // dropped.
  if (lex.peek().first == Tok::Close) return fail("empty value set");
  for (;;) {
    t = lex.peek();
    if (t.first == Tok::Word) {
      lex.next();
      auto v = value(t.second);
      if (!v) return std::unexpected(v.error());
      values.push_back(std::move(*v));
    } else if (t.first == Tok::Comma || t.first == Tok::Close) {
      // The delimiter was only peeked at, and the next() below consumes it. In "(a,)" the ')'
      // after the comma adds an empty value and then ends the loop, giving "" and "a".
      values.emplace_back();
    } else {
      return fail(fmt::format("found {}, expected a value", shown(t)));
    }
    t = lex.next();
    if (t.first == Tok::Close) break;
    if (t.first != Tok::Comma) return fail(fmt::format("found {}, expected ',' or ')'", shown(t)));
  }
  // matches() looks values up by binary search, so the set must leave here sorted.
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

Result<LabelRequirement> requirement(Lexer& lex) {
  auto t = lex.next();
  LabelRequirement r;
  if (t.first == Tok::Not) {
    t = lex.next();
    if (t.first != Tok::Word) return fail(fmt::format("found {}, expected a key after '!'", shown(t)));
    auto k = key(t.second);
    if (!k) return std::unexpected(k.error());
    r.Key = std::move(*k);
    r.Op = LabelOp::DoesNotExist;
    // Nothing may follow the key: in "!a=b" the '=' is left for parseLabelSelector, which refuses
    // it.
    return r;
  }
  if (t.first != Tok::Word) return fail(fmt::format("found {}, expected a key", shown(t)));
  auto k = key(t.second);
  if (!k) return std::unexpected(k.error());
  r.Key = std::move(*k);
  t = lex.peek();
  // r.Op still has its default, Exists.
  if (t.first == Tok::End || t.first == Tok::Comma) return r;  // exists
  lex.next();
  Result<std::vector<std::string>> values;
  switch (t.first) {
    case Tok::Equals:
    case Tok::DoubleEquals:
    case Tok::NotEquals: {
      r.Op = t.first == Tok::NotEquals ? LabelOp::NotEquals : LabelOp::Equals;
      auto v = exactValue(lex);
      if (!v) return std::unexpected(v.error());
      r.Values.push_back(std::move(*v));
      return r;
    }
    case Tok::Word:
      // "in" and "notin" are ordinary words to the lexer and count as operators only after a key,
      // so a label may itself be called "in". The comparison is case-sensitive.
      if (t.second == "in" || t.second == "notin") {
        r.Op = t.second == "in" ? LabelOp::In : LabelOp::NotIn;
        values = valueSet(lex);
        if (!values) return std::unexpected(values.error());
        r.Values = std::move(*values);
        return r;
      }
      [[fallthrough]];
    default:
      return fail(fmt::format("found {} after key '{}', expected an operator (=, ==, !=, in, notin)", shown(t), r.Key));
  }
}

}  // namespace

bool validLabelKey(std::string_view k) { return key(k).has_value(); }
bool validLabelValue(std::string_view v) { return v.empty() || validName(v); }

Result<LabelSelector> parseLabelSelector(std::string_view text) {
  Lexer lex(text);
  LabelSelector s;
  // Empty or blank text is valid and gives a selector without requirements. After a comma there is
  // no such allowance: "a," fails, as requirement() then finds the end instead of a key.
  if (lex.peek().first == Tok::End) return s;
  for (;;) {
    auto r = requirement(lex);
    if (!r) return std::unexpected(r.error());
    s.Requirements.push_back(std::move(*r));
    auto t = lex.next();
    if (t.first == Tok::End) return s;
    if (t.first != Tok::Comma) return fail(fmt::format("found {}, expected ',' or the end", shown(t)));
  }
}

bool matches(const LabelSelector& selector, const Labels& labels) {
  for (const auto& r : selector.Requirements) {
    auto found = std::find_if(labels.begin(), labels.end(), [&](const auto& l) { return l.first == r.Key; });
    bool has = found != labels.end();
    bool holds = false;
    switch (r.Op) {
      case LabelOp::Exists: holds = has; break;
      case LabelOp::DoesNotExist: holds = !has; break;
      // Testing `has` first keeps the end iterator from being dereferenced. front() needs at least
      // one value, which the parser supplies even for "key=", as an empty string.
      case LabelOp::Equals: holds = has && found->second == r.Values.front(); break;
      // An object without the label satisfies both negative operators: "env!=prod" matches one
      // that has no env at all.
      case LabelOp::NotEquals: holds = !has || found->second != r.Values.front(); break;
      case LabelOp::In: holds = has && std::binary_search(r.Values.begin(), r.Values.end(), found->second); break;
      case LabelOp::NotIn: holds = !has || !std::binary_search(r.Values.begin(), r.Values.end(), found->second); break;
    }
    if (!holds) return false;
  }
  return true;
}

}  // namespace evenkeel
