// Kubernetes label selectors as an operator writes them in a setting: requirements joined by
// commas, each `key=value`, `key==value`, `key!=value`, `key in (a,b)`, `key notin (a)`, `key`
// (the label exists) or `!key` (it does not), blanks allowed between the parts. Keys and values
// are checked as the API checks labels. Plain values; matching is pure and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

namespace evenkeel {

// An object's labels as decoded: key and value, in the object's order (cluster/records.hpp's
// ObjectLabels).
using Labels = std::vector<std::pair<std::string, std::string>>;

enum class LabelOp { Equals, NotEquals, In, NotIn, Exists, DoesNotExist };

struct LabelRequirement {
  std::string Key;
  LabelOp Op = LabelOp::Exists;
  std::vector<std::string> Values;  // one for Equals and NotEquals, one or more for In and NotIn
};

// Every requirement must hold; no requirement at all matches every object.
struct LabelSelector {
  std::vector<LabelRequirement> Requirements;
};

// The selector `text` stands for, or why it is malformed.
Result<LabelSelector> parseLabelSelector(std::string_view text);

bool matches(const LabelSelector& selector, const Labels& labels);

// Whether `key` is a label key: an optional DNS subdomain prefix and '/', then a name of at most
// 63 characters; and `value` a label value (empty, or a name-like text of at most 63).
bool validLabelKey(std::string_view key);
bool validLabelValue(std::string_view value);

}  // namespace evenkeel
