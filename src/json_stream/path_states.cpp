#include "json_stream/path_states.hpp"

#include "json_stream/path_parser.hpp"

namespace evenkeel {

bool leadsTo(std::string_view path, std::string_view wanted) {
  return wanted.starts_with(path) && (wanted.size() == path.size() || wanted[path.size()] == '/');
}

void appendSegment(std::string& path, std::string_view parent, std::string_view key) {
  path.reserve(parent.size() + 1 + key.size());
  path.append(parent).push_back('/');
  if (key.find_first_of("~/") == std::string_view::npos) {
    path.append(key);
    return;
  }
  for (char c : key) {
    if (c == '~') path.append("~0");
    else if (c == '/') path.append("~1");
    else path.push_back(c);
  }
}

State* PathStates::search(State& parent, std::string_view k, uint64_t h) {
  auto& c = parent.children;
  size_t n = c.size();
  for (size_t i = 0, j = parent.next; i < n; ++i, ++j) {
    if (j >= n) j = 0;
    if (c[j].first.is(k, h)) {
      parent.next = j + 1;
      return c[j].second;
    }
  }
  if (states.size() < maxStates && k.size() <= maxKeyBytes) {
    State& s = states.emplace_back();
    appendSegment(s.path, parent.path, k);
    parent.children.emplace_back(Key(k), &s);
    parent.next = parent.children.size();
    return &s;
  }
  spare.path.clear();
  if (k.size() > maxKeyBytes) spare.path.append(parent.path).append("/~");
  else appendSegment(spare.path, parent.path, k);
  spare.wanted = spare.entered = -1;
  spareKey.assign(k);
  return &spare;
}

State* PathStates::keep(State& parent) {
  State& s = states.emplace_back(std::move(spare));
  spare = State{};
  parent.children.emplace_back(Key(spareKey), &s);
  return &s;
}

}  // namespace evenkeel
