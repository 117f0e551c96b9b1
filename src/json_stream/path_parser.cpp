#include "json_stream/path_parser.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace evenkeel {

namespace {

// One path the document has reached, with the visitor's answers for it asked once. Keys are
// matched against a state's children, most often the one after the last match (objects of a list
// repeat their keys in the same order), so no path is built or compared per value.
struct State;

// A key as its length and first eight bytes, so that most comparisons are two integer ones.
struct Key {
  std::string name;
  uint64_t head = 0;
  static uint64_t headOf(std::string_view k) {
    uint64_t h = 0;
    if (!k.empty()) std::memcpy(&h, k.data(), std::min<size_t>(k.size(), 8));
    return h;
  }
  explicit Key(std::string_view k) : name(k), head(headOf(k)) {}
  bool is(std::string_view k, uint64_t h) const {
    return h == head && k.size() == name.size() &&
           (k.size() <= 8 || std::memcmp(k.data() + 8, name.data() + 8, k.size() - 8) == 0);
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

struct Handler {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  PathVisitor* visitor = nullptr;
  std::deque<State> states;       // a deque: states keep their addresses as it grows
  State spare;                    // past the cap: the state of a key of no interest
  State* current = nullptr;       // the state of the value being read
  std::vector<State*> frames;     // the state of each open container
  std::string key;                // a key arriving in parts
  std::string text;               // a wanted value arriving in parts
  bool gathering = false;
  bool decided = false;
  size_t skipping = 0;            // depth inside a container the visitor does not enter

  Handler() { current = &states.emplace_back(); }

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
  State* child(State& parent, std::string_view k) {
    auto& c = parent.children;
    size_t n = c.size();
    uint64_t h = Key::headOf(k);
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

  bool stop(boost::system::error_code& ec) {
    if (visitor->failure) {
      ec = boost::json::error::exception;  // any error stops the parser; the visitor's reason is kept
      return false;
    }
    return true;
  }
  void beginValue() {
    if (skipping) {
      gathering = false;
      return;
    }
    if (!decided) {
      gathering = wants(*current);
      decided = true;
      text.clear();
    }
  }
  void endValue() { decided = false; }
  // A container the visitor enters past the cap gets a state of its own (the visitor's interest
  // bounds how many), as its keys need a parent that the next key does not overwrite.
  void keepSpare() {
    if (current != &spare) return;
    State& parent = *frames.back();
    State& s = states.emplace_back(std::move(spare));
    spare = State{};
    parent.children.emplace_back(Key(std::string_view(s.path).substr(parent.path.size() + 1)), &s);
    current = &s;
  }

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code& ec) {
    if (skipping) return ++skipping;
    visitor->onObjectBegin(current->path);
    if (!enters(*current)) skipping = 1;
    else keepSpare();
    frames.push_back(current);
    return stop(ec);
  }
  bool on_object_end(std::size_t, boost::system::error_code& ec) {
    if (skipping > 1) return --skipping;
    bool skipped = skipping == 1;
    skipping = 0;
    current = frames.back();
    frames.pop_back();
    if (!skipped) visitor->onObjectEnd(current->path);
    return stop(ec);
  }
  bool on_array_begin(boost::system::error_code&) {
    if (skipping) return ++skipping;
    if (!enters(*current)) skipping = 1;
    else keepSpare();
    frames.push_back(current);
    return true;
  }
  bool on_array_end(std::size_t, boost::system::error_code&) {
    if (skipping > 1) return --skipping;
    skipping = 0;
    current = frames.back();
    frames.pop_back();
    return true;
  }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    if (!skipping) key.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    if (skipping) return true;
    if (key.empty()) {  // the usual case: the whole key arrived at once
      current = child(*frames.back(), std::string_view(s.data(), s.size()));
    } else {
      key.append(s.data(), s.size());
      current = child(*frames.back(), key);
      key.clear();
    }
    return true;
  }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    beginValue();
    if (gathering) text.append(s.data(), s.size());
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::system::error_code& ec) {
    beginValue();
    if (gathering) {
      text.append(s.data(), s.size());
      visitor->onScalar(current->path, text, true);
    }
    endValue();
    return stop(ec);
  }
  bool on_number_part(boost::json::string_view s, boost::system::error_code&) {
    beginValue();
    if (gathering) text.append(s.data(), s.size());
    return true;
  }
  bool number(boost::json::string_view s, boost::system::error_code& ec) {
    beginValue();
    if (gathering) {
      text.append(s.data(), s.size());
      visitor->onScalar(current->path, text, false);
    }
    endValue();
    return stop(ec);
  }
  bool on_int64(int64_t, boost::json::string_view s, boost::system::error_code& ec) { return number(s, ec); }
  bool on_uint64(uint64_t, boost::json::string_view s, boost::system::error_code& ec) { return number(s, ec); }
  bool on_double(double, boost::json::string_view s, boost::system::error_code& ec) { return number(s, ec); }
  bool on_bool(bool b, boost::system::error_code& ec) { return number(b ? "true" : "false", ec); }
  bool on_null(boost::system::error_code&) { return true; }
  bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }
};

}  // namespace

bool leadsTo(std::string_view path, std::string_view wanted) {
  return wanted.starts_with(path) && (wanted.size() == path.size() || wanted[path.size()] == '/');
}

struct PathParser::Impl {
  // Strings are not checked for valid UTF-8 (a tenth of the time on large lists): the API server
  // sends UTF-8, and every text the service writes out again is re-encoded with bad bytes replaced.
  explicit Impl(PathVisitor& v) : parser(boost::json::parse_options{.allow_invalid_utf8 = true}) { parser.handler().visitor = &v; }
  boost::json::basic_parser<Handler> parser;
  PathVisitor* visitor() { return parser.handler().visitor; }

  Result<void> error(const boost::system::error_code& ec) {
    if (visitor()->failure) return std::unexpected(*visitor()->failure);
    return fail("unable to decode the response body: " + ec.message());
  }
};

PathParser::PathParser(PathVisitor& visitor) : impl(std::make_unique<Impl>(visitor)) {}
PathParser::~PathParser() = default;

Result<void> PathParser::feed(std::string_view chunk) {
  boost::system::error_code ec;
  // With more=true the parser takes the whole chunk unless the document ended inside it: bytes
  // left over are a second value, which a body of one JSON document must not have (the parser
  // would silently start on it).
  size_t n = impl->parser.write_some(true, chunk.data(), chunk.size(), ec);
  if (ec) return impl->error(ec);
  if (n < chunk.size()) return fail("unable to decode the response body: invalid character after top-level value");
  return {};
}

Result<void> PathParser::finish() {
  boost::system::error_code ec;
  impl->parser.write_some(false, nullptr, 0, ec);
  if (ec) return impl->error(ec);
  if (!impl->parser.done()) return fail("unable to decode the response body: unexpected end of data");
  return {};
}

}  // namespace evenkeel
