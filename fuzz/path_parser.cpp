// The streaming tokenizer under PathParser on any bytes, held to Boost.JSON's parser: with a
// visitor that enters everything, a document is accepted exactly when boost::json::parse accepts
// it, and what the visitor hears is what Boost's own push parser reports; with a visitor that
// skips some containers, every document Boost accepts is heard alike with those left out (a
// skipped part is only checked for balance, so more may be accepted there). Cutting the bytes
// into chunks anywhere changes nothing.
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "json_stream/path_parser.hpp"

namespace {

const boost::json::parse_options options{.allow_invalid_utf8 = true};

// Which paths are wanted and entered: all, or a pseudo-random half chosen by a seed.
struct Rule {
  uint64_t seed = 0;  // 0: everything
  uint64_t hash(std::string_view p) const {
    uint64_t h = seed;
    for (char c : p) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3;
    return h >> 29;
  }
  bool wants(std::string_view p) const { return seed == 0 || hash(p) % 4 != 0; }
  bool enters(std::string_view p) const { return seed == 0 || p.empty() || hash(p) % 3 != 0; }
};

struct Heard : evenkeel::PathVisitor {
  Rule rule;
  std::vector<std::string> seen;
  bool wants(std::string_view p) override { return rule.wants(p); }
  bool enters(std::string_view p) override { return rule.enters(p); }
  void onScalar(std::string_view p, std::string_view t, bool isString) override {
    seen.push_back(std::string(p) + (isString ? "=" : "#") + std::string(t));
  }
  void onObjectBegin(std::string_view p) override { seen.push_back("{" + std::string(p)); }
  void onObjectEnd(std::string_view p) override { seen.push_back("}" + std::string(p)); }
};

// The same events told by Boost's push parser: paths built per value, the rule asked each time.
struct Reference {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  using ec = boost::system::error_code;
  using sv = boost::json::string_view;

  Rule rule;
  std::vector<std::string> seen;
  std::string path, key, text;
  std::vector<size_t> lengths;  // the path's length at each open container
  std::vector<bool> objects;
  size_t skipping = 0;

  void valueDone() {
    if (!objects.empty() && objects.back()) path.resize(lengths.back());
  }
  bool open(bool object) {
    if (skipping) return ++skipping;
    if (object) seen.push_back("{" + path);
    if (!rule.enters(path)) {  // begun, never ended
      skipping = 1;
      return true;
    }
    lengths.push_back(path.size());
    objects.push_back(object);
    return true;
  }
  bool close(bool object) {
    if (skipping > 1) return --skipping;
    if (skipping == 1) {
      skipping = 0;
    } else {
      path.resize(lengths.back());
      lengths.pop_back();
      objects.pop_back();
      if (object) seen.push_back("}" + path);
    }
    valueDone();
    return true;
  }
  void scalar(sv s, bool isString) {
    if (!skipping) {
      text.append(s.data(), s.size());
      if (rule.wants(path)) seen.push_back(path + (isString ? "=" : "#") + text);
      valueDone();
    }
    text.clear();
  }
  bool on_document_begin(ec&) { return true; }
  bool on_document_end(ec&) { return true; }
  bool on_object_begin(ec&) { return open(true); }
  bool on_object_end(std::size_t, ec&) { return close(true); }
  bool on_array_begin(ec&) { return open(false); }
  bool on_array_end(std::size_t, ec&) { return close(false); }
  bool on_key_part(sv s, std::size_t, ec&) { return key.append(s.data(), s.size()), true; }
  bool on_key(sv s, std::size_t, ec&) {
    key.append(s.data(), s.size());
    if (!skipping && key.size() > evenkeel::maxKeyBytes) {
      path += "/~";  // a key too long to be of interest
    } else if (!skipping) {  // a key's '~' and '/' escaped as in a JSON Pointer
      path += '/';
      for (char c : key) path += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
    }
    key.clear();
    return true;
  }
  bool on_string_part(sv s, std::size_t, ec&) { return text.append(s.data(), s.size()), true; }
  bool on_string(sv s, std::size_t, ec&) { return scalar(s, true), true; }
  bool on_number_part(sv s, ec&) { return text.append(s.data(), s.size()), true; }
  bool on_int64(int64_t, sv s, ec&) { return scalar(s, false), true; }
  bool on_uint64(uint64_t, sv s, ec&) { return scalar(s, false), true; }
  bool on_double(double, sv s, ec&) { return scalar(s, false), true; }
  bool on_bool(bool b, ec&) { return scalar(b ? "true" : "false", false), true; }
  bool on_null(ec&) {
    if (!skipping) valueDone();
    return true;
  }
  bool on_comment_part(sv, ec&) { return true; }
  bool on_comment(sv, ec&) { return true; }
};

struct Outcome {
  bool ok;
  std::vector<std::string> seen;
  bool operator==(const Outcome&) const = default;
};

Outcome hear(Rule rule, const std::vector<std::string_view>& pieces) {
  Heard v;
  v.rule = rule;
  evenkeel::PathParser parser(v);
  bool ok = true;
  for (auto p : pieces) ok = ok && parser.feed(p).has_value();
  ok = ok && parser.finish().has_value();
  return {ok, ok ? v.seen : std::vector<std::string>{}};
}

std::vector<std::string> reference(Rule rule, std::string_view doc) {
  boost::json::basic_parser<Reference> p(options);
  p.handler().rule = rule;
  boost::system::error_code ec;
  p.write_some(false, doc.data(), doc.size(), ec);
  if (ec) std::abort();  // Boost's DOM parse accepted it
  return p.handler().seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  uint64_t h = Rule{1}.hash(doc) | 1;
  boost::system::error_code ec;
  boost::json::parse(doc, ec, {}, options);
  // Boost refuses exponents past 2^31 (a limit of its number conversion, not of JSON); the
  // tokenizer keeps a number's text and leaves its value to the caller.
  bool exponentLimit = ec == boost::json::error::exponent_overflow;
  // Pieces: whole, one byte at a time, and at cuts chosen by the input's hash.
  std::vector<std::vector<std::string_view>> cuts = {{doc}, {}, {}};
  for (size_t i = 0; i < size; ++i) cuts[1].push_back(doc.substr(i, 1));
  for (size_t i = 0, x = h; i < size;) {
    x = x * 6364136223846793005 + 1442695040888963407;
    size_t n = (x >> 33) % 97;
    cuts[2].push_back(doc.substr(i, n));
    i += n;
  }
  for (Rule rule : {Rule{0}, Rule{h}}) {
    Outcome whole = hear(rule, cuts[0]);
    for (size_t i = 1; i < cuts.size(); ++i)
      if (hear(rule, cuts[i]) != whole) std::abort();
    if (!ec && (!whole.ok || whole.seen != reference(rule, doc))) std::abort();
    if (ec && rule.seed == 0 && whole.ok && !exponentLimit) std::abort();
  }
  return 0;
}
