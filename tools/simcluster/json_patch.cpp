#include "simcluster/json_patch.hpp"

#include <boost/json.hpp>

namespace simcluster {

namespace json = boost::json;
using evenkeel::fail;

void applyMergePatch(json::value& target, const json::value& patch) {
  if (!patch.is_object()) {
    target = patch;
    return;
  }
  if (!target.is_object()) target = json::object{};
  auto& obj = target.as_object();
  for (const auto& [key, value] : patch.as_object()) {
    if (value.is_null()) {
      obj.erase(key);
    } else {
      applyMergePatch(obj[key], value);
    }
  }
}

namespace {

// The tokens of a JSON pointer ("/spec/unschedulable"), with ~1 and ~0 unescaped.
evenkeel::Result<std::vector<std::string>> pointerTokens(std::string_view p) {
  std::vector<std::string> tokens;
  if (p.empty()) return tokens;
  if (p.front() != '/') return fail("invalid JSON pointer: " + std::string(p));
  size_t i = 1;
  for (;;) {
    size_t j = p.find('/', i);
    std::string_view raw = p.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    std::string t;
    for (size_t k = 0; k < raw.size(); ++k) {
      if (raw[k] == '~' && k + 1 < raw.size() && (raw[k + 1] == '0' || raw[k + 1] == '1')) {
        t.push_back(raw[k + 1] == '0' ? '~' : '/');
        ++k;
      } else {
        t.push_back(raw[k]);
      }
    }
    tokens.push_back(std::move(t));
    if (j == std::string_view::npos) return tokens;
    i = j + 1;
  }
}

evenkeel::Result<size_t> arrayIndex(const json::array& a, const std::string& token, bool allowEnd) {
  if (allowEnd && token == "-") return a.size();
  if (token.empty() || token.find_first_not_of("0123456789") != std::string::npos) return fail("invalid array index " + token);
  size_t i = std::stoul(token);
  if (i > a.size() || (!allowEnd && i == a.size())) return fail("array index out of range: " + token);
  return i;
}

evenkeel::Result<void> applyOne(json::value& doc, const json::object& op) {
  auto str = [&](const char* key) -> std::string {
    auto* v = op.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
  };
  std::string name = str("op");
  auto tokens = pointerTokens(str("path"));
  if (!tokens) return std::unexpected(tokens.error());
  const json::value* value = op.if_contains("value");
  if ((name == "add" || name == "replace" || name == "test") && !value) return fail("missing value for " + name);
  if (tokens->empty()) {
    if (name == "test") return doc == *value ? evenkeel::Result<void>{} : fail("test failed");
    if (name == "add" || name == "replace") {
      doc = *value;
      return {};
    }
    return fail("cannot remove the whole document");
  }
  json::value* parent = &doc;
  for (size_t i = 0; i + 1 < tokens->size(); ++i) {
    const std::string& t = (*tokens)[i];
    if (parent->is_object()) {
      parent = parent->as_object().if_contains(t);
    } else if (parent->is_array()) {
      auto idx = arrayIndex(parent->as_array(), t, false);
      if (!idx) return std::unexpected(idx.error());
      parent = &parent->as_array()[*idx];
    } else {
      parent = nullptr;
    }
    if (parent == nullptr) return fail("path not found: " + str("path"));
  }
  const std::string& last = tokens->back();
  if (parent->is_object()) {
    auto& obj = parent->as_object();
    bool has = obj.contains(last);
    if (name == "add") obj[last] = *value;
    else if (name == "replace" && has) obj[last] = *value;
    else if (name == "remove" && has) obj.erase(last);
    else if (name == "test" && has) return obj.at(last) == *value ? evenkeel::Result<void>{} : fail("test failed");
    else if (name == "add" || name == "replace" || name == "remove" || name == "test") return fail("path not found: " + str("path"));
    else return fail("unsupported operation: " + name);
    return {};
  }
  if (parent->is_array()) {
    auto& arr = parent->as_array();
    auto idx = arrayIndex(arr, last, name == "add");
    if (!idx) return std::unexpected(idx.error());
    if (name == "add") arr.insert(arr.begin() + static_cast<std::ptrdiff_t>(*idx), *value);
    else if (name == "replace") arr[*idx] = *value;
    else if (name == "remove") arr.erase(arr.begin() + static_cast<std::ptrdiff_t>(*idx));
    else if (name == "test") return arr[*idx] == *value ? evenkeel::Result<void>{} : fail("test failed");
    else return fail("unsupported operation: " + name);
    return {};
  }
  return fail("path not found: " + str("path"));
}

}  // namespace

evenkeel::Result<void> applyJsonPatch(json::value& target, const json::array& ops) {
  json::value work = target;
  for (const auto& op : ops) {
    if (!op.is_object()) return fail("a patch operation is not an object");
    if (auto r = applyOne(work, op.as_object()); !r) return r;
  }
  target = std::move(work);
  return {};
}

}  // namespace simcluster
