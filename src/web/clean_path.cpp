#include "web/clean_path.hpp"

#include <vector>

namespace evenkeel {

std::string cleanPath(std::string_view p) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == ".") {
      // dropped
    } else if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out = "/";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  bool trailing = !p.empty() && p.back() == '/';
  // "/a/." and "/a/.." name directories too; keep the slash only where one was written.
  if (trailing && out != "/") out.push_back('/');
  return out;
}

}  // namespace evenkeel
