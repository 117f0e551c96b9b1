// Text tables as kubectl prints them: a header row in capitals, each column as wide as its
// widest cell, columns three blanks apart, no blanks at a line's end. Widths count bytes: Kubernetes names are ASCII. Pure.
#pragma once

#include <string>
#include <vector>

namespace evenkeel {

// `rows` holds the header first; a row shorter than the header leaves its last cells empty.
std::string columnTable(const std::vector<std::vector<std::string>>& rows);

}  // namespace evenkeel
