#include "text/aligned_table.hpp"

#include <algorithm>

namespace evenkeel {

namespace {

constexpr size_t columnGap = 3;

std::string oneLine(const std::string& cell) {
  std::string out = cell;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return out;
}

void appendRow(std::string& out, const std::vector<std::string>& cells, const std::vector<size_t>& widths) {
  const size_t start = out.size();
  for (size_t i = 0; i < widths.size(); ++i) {
    std::string cell = i < cells.size() ? oneLine(cells[i]) : std::string();
    out += cell;
    if (i + 1 < widths.size()) out.append(widths[i] - cell.size() + columnGap, ' ');
  }
  while (out.size() > start && out.back() == ' ') out.pop_back();
  out.push_back('\n');
}

}  // namespace

std::string renderAligned(const AlignedTable& t) {
  if (t.Rows.empty()) return {};
  std::vector<size_t> widths(t.Headers.size(), 0);
  for (size_t i = 0; i < widths.size(); ++i) widths[i] = t.Headers[i].size();
  for (const auto& row : t.Rows) {
    for (size_t i = 0; i < widths.size() && i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string out;
  appendRow(out, t.Headers, widths);
  for (const auto& row : t.Rows) appendRow(out, row, widths);
  return out;
}

}  // namespace evenkeel
