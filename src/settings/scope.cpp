/*
 * Builds the record of rules on which pods may move and which nodes are balanced, and lists the
 * rules that are set. Each reader takes the raw text from envText, hands it to a parser that
 * returns a value or an error, and on an error warns and leaves its rule off. An empty list or an
 * empty optional is what marks a rule as off.
 */
#include "settings/scope.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "log.hpp"
#include "settings/settings.hpp"

namespace evenkeel {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns a view into the caller's text, not a copy; text of blanks alone gives an empty view.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A namespace name is a DNS label: lower-case alphanumerics and '-', alphanumeric at both ends.
bool validNamespace(std::string_view s) {
  auto lowerAlnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // The empty test must come first, since front() and back() are undefined on an empty view.
  if (s.empty() || s.size() > 63 || !lowerAlnum(s.front()) || !lowerAlnum(s.back())) return false;
  return std::all_of(s.begin(), s.end(), [&](char c) { return lowerAlnum(c) || c == '-'; });
}

// One bad name drops the whole list: "a,B" warns and gives an empty list, not just "a".
std::vector<std::string> readNamespaces(const char* name, const char* defaultText) {
  const char* raw = envText(name);
  if (raw == nullptr) return {};
  auto list = parseNamespaceList(raw);
  if (list) return std::move(*list);
  logf("Invalid {}: {}, using default {} ({})", name, raw, defaultText, list.error().Message);
  return {};
}

// The selector and its text are written together, and only on success, so logScope can print the
// text whenever the selector is present.
void readSelector(const char* name, std::optional<LabelSelector>& selector, std::string& text, const char* defaultText) {
  const char* raw = envText(name);
  if (raw == nullptr) return;
  auto parsed = parseLabelSelector(raw);
  if (!parsed) {
    logf("Invalid {}: {}, using default {} ({})", name, raw, defaultText, parsed.error().Message);
    return;
  }
  if (parsed->Requirements.empty()) return;  // only blanks: selects everything, as unset does
  selector = std::move(*parsed);
  text = trimmed(raw);
}

// The optional keeps a threshold of 0 apart from no threshold. Negative numbers are accepted too.
std::optional<int64_t> readPriority() {
  const char* raw = envText("PRIORITY_THRESHOLD");
  if (raw == nullptr) return std::nullopt;
  if (std::string_view(raw) == "system") return systemPriority;
  if (auto v = parseInt64(raw)) return *v;
  logf("Invalid PRIORITY_THRESHOLD: {}, using default off", raw);
  return std::nullopt;
}

// Pads the name to 26 columns, the length of MEMORY_UNDERLOAD_THRESHOLD, so that the equals signs
// line up with the hand-spaced lines of the other settings.
void logSetting(std::string_view name, std::string_view value) { logf("{:<26} = {}", name, value); }

}  // namespace

// The selectors and the threshold count by presence, so a threshold of 0 still counts as set.
bool Scope::anySet() const {
  return !Namespaces.empty() || !ExcludeNamespaces.empty() || PodSelector || NodeSelector || PriorityThreshold ||
         SkipLocalStorage || SkipPVC || RespectMoveAnnotation;
}

// Cuts at each comma, skips empty pieces and drops repeats, keeping the order of first mention:
// "b, a,,b" gives b and a.
Result<std::vector<std::string>> parseNamespaceList(std::string_view text) {
  std::vector<std::string> names;
  for (;;) {
    size_t comma = text.find(',');
    // Without a further comma the position is npos, and substr then takes all that remains, so the
    // last name needs no separate step.
    std::string_view name = trimmed(text.substr(0, comma));
    if (!name.empty()) {
      if (!validNamespace(name)) return fail(fmt::format("invalid namespace name '{}'", name));
      if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // envText filters out empty text, but " , " still gets this far; failing makes it warn, where an
  // empty list would pass for an unset variable.
  if (names.empty()) return fail("no namespace named");
  return names;
}

Scope readScope() {
  Scope s;
  s.Namespaces = readNamespaces("NAMESPACES", "every namespace");
  s.ExcludeNamespaces = readNamespaces("EXCLUDE_NAMESPACES", "none");
  readSelector("POD_SELECTOR", s.PodSelector, s.PodSelectorText, "every pod");
  readSelector("NODE_SELECTOR", s.NodeSelector, s.NodeSelectorText, "every node");
  s.PriorityThreshold = readPriority();
  s.SkipLocalStorage = getEnvBool("SKIP_LOCAL_STORAGE", false);
  s.SkipPVC = getEnvBool("SKIP_PVC", false);
  s.RespectMoveAnnotation = getEnvBool("RESPECT_MOVE_ANNOTATION", false);
  return s;
}

void logScope(const Scope& s) {
  auto joined = [](const std::vector<std::string>& names) { return fmt::format("{}", fmt::join(names, ",")); };
  if (!s.Namespaces.empty()) logSetting("NAMESPACES", joined(s.Namespaces));
  if (!s.ExcludeNamespaces.empty()) logSetting("EXCLUDE_NAMESPACES", joined(s.ExcludeNamespaces));
  if (s.PodSelector) logSetting("POD_SELECTOR", s.PodSelectorText);
  if (s.NodeSelector) logSetting("NODE_SELECTOR", s.NodeSelectorText);
  if (s.PriorityThreshold) logSetting("PRIORITY_THRESHOLD", std::to_string(*s.PriorityThreshold));
  if (s.SkipLocalStorage) logSetting("SKIP_LOCAL_STORAGE", "true");
  if (s.SkipPVC) logSetting("SKIP_PVC", "true");
  if (s.RespectMoveAnnotation) logSetting("RESPECT_MOVE_ANNOTATION", "true");
}

}  // namespace evenkeel
