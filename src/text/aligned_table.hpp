// Plain-text tables aligned as kubectl prints them: upper-case headers, each column as wide as
// its widest cell, three blanks between columns, no blanks at the ends of lines. Cells are one
// line each: control characters are written as '?', so a name can never break the table.
// Widths count bytes (the names these tables hold are ASCII).
#pragma once

#include <string>
#include <vector>

namespace evenkeel {

struct AlignedTable {
  std::vector<std::string> Headers;
  std::vector<std::vector<std::string>> Rows;  // each as many cells as Headers
};

// The table, each line ending in a newline; an empty string for a table without rows.
std::string renderAligned(const AlignedTable& t);

}  // namespace evenkeel
