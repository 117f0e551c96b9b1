// The paths a PathParser has reached, each a State with the visitor's answers asked once. Keys
// are matched against a state's children, most often the one after the last match (objects of a
// list repeat their keys in the same order), so no path is built or compared per value. A key
// joins its parent's path escaped as a JSON Pointer has it ('~' as "~0", '/' as "~1"), so a path
// names one sequence of keys: a key spelled "metadata/name" is not the two keys metadata, name.
// One table per parser, used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace evenkeel {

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
  size_t next = 0;                        // the child after the one matched last
  signed char wanted = -1, entered = -1;  // -1: not asked yet
};

// `parent`'s path with `key` appended as one escaped segment.
void appendSegment(std::string& path, std::string_view parent, std::string_view key);

class PathStates {
 public:
  // The states are capped so that a document of endless distinct keys cannot grow them; past the
  // cap a key of no interest lands on one reused state whose answers are asked afresh.
  static constexpr size_t maxStates = 4096;

  PathStates() { states.emplace_back(); }
  State* root() { return &states.front(); }
  bool isSpare(const State* s) const { return s == &spare; }

  // The state of `k` under `parent`; `readable` as for Key::headOf.
  State* child(State& parent, std::string_view k, size_t readable) {
    auto& c = parent.children;
    uint64_t h = Key::headOf(k, readable);
    if (parent.next < c.size() && c[parent.next].first.is(k, h)) return c[parent.next++].second;
    return search(parent, k, h);
  }
  // A container the visitor enters past the cap gets a state of its own (the visitor's interest
  // bounds how many), as its keys need a parent that the next key does not overwrite.
  State* keep(State& parent);

 private:
  [[gnu::noinline]] State* search(State& parent, std::string_view k, uint64_t h);

  std::deque<State> states;  // a deque: states keep their addresses as it grows
  State spare;               // past the cap: the state of a key of no interest
  std::string spareKey;      // its key as sent
};

}  // namespace evenkeel
