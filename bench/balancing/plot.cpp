#include "balancing/plot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace balancebench {

namespace {

std::string escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else out += c;
  }
  return out;
}

// A round step that splits `span` into about five.
double tickStep(double span) {
  if (span <= 0) return 1;
  double raw = span / 5, unit = std::pow(10, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (raw <= m * unit) return m * unit;
  return 10 * unit;
}

}  // namespace

std::string seriesColour(size_t i) {
  static const char* palette[] = {"#d9822b", "#c23b22", "#8c564b", "#e377c2", "#bcbd22", "#2b6cd9",
                                  "#17becf", "#2ca02c", "#9467bd", "#1f3d7a", "#7f7f7f", "#555555"};
  return palette[i % std::size(palette)];
}

std::string spreadPlot(const std::vector<Panel>& panels, const std::string& yLabel) {
  const int w = 720, h = 300, left = 56, right = 200, top = 34, bottom = 40, columns = 2;
  const int rows = static_cast<int>((panels.size() + columns - 1) / columns);
  std::string svg = fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="{}" height="{}" font-family="sans-serif" font-size="11">)"
      "\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n",
      w * columns, h * rows);
  for (size_t i = 0; i < panels.size(); ++i) {
    const Panel& p = panels[i];
    const int x0 = static_cast<int>(i % columns) * w, y0 = static_cast<int>(i / columns) * h;
    const int pw = w - left - right, ph = h - top - bottom;
    double maxX = 0, maxY = 0;
    for (const auto& s : p.series)
      for (auto [x, y] : s.points) maxX = std::max(maxX, x), maxY = std::max(maxY, y);
    double stepX = tickStep(maxX), stepY = tickStep(maxY);
    maxX = std::max(stepX, std::ceil(maxX / stepX) * stepX);
    maxY = std::max(stepY, std::ceil(maxY / stepY) * stepY);
    auto px = [&](double x) { return x0 + left + x / maxX * pw; };
    auto py = [&](double y) { return y0 + top + ph - y / maxY * ph; };
    svg += fmt::format("<text x=\"{}\" y=\"{}\" font-size=\"12\" font-weight=\"bold\">{}</text>\n", x0 + left, y0 + 18,
                       escaped(p.title));
    for (double x = 0; x <= maxX + 1e-9; x += stepX) {
      svg += fmt::format("<line x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{1}\" y2=\"{2}\" stroke=\"#ddd\"/>"
                         "<text x=\"{0:.1f}\" y=\"{3}\" text-anchor=\"middle\">{4:g}</text>\n",
                         px(x), y0 + top, y0 + top + ph, y0 + top + ph + 14, x);
    }
    for (double y = 0; y <= maxY + 1e-9; y += stepY) {
      svg += fmt::format("<line x1=\"{0}\" x2=\"{1}\" y1=\"{2:.1f}\" y2=\"{2:.1f}\" stroke=\"#ddd\"/>"
                         "<text x=\"{3}\" y=\"{4:.1f}\" text-anchor=\"end\">{5:g}</text>\n",
                         x0 + left, x0 + left + pw, py(y), x0 + left - 4, py(y) + 4, y);
    }
    svg += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"middle\">simulated minutes</text>\n", x0 + left + pw / 2,
                       y0 + h - 8);
    svg += fmt::format("<text transform=\"translate({},{}) rotate(-90)\" text-anchor=\"middle\">{}</text>\n", x0 + 14,
                       y0 + top + ph / 2, escaped(yLabel));
    int legendY = y0 + top + 12;
    for (const auto& s : p.series) {
      std::string points;
      for (auto [x, y] : s.points) points += fmt::format("{:.1f},{:.1f} ", px(x), py(y));
      svg += fmt::format("<polyline fill=\"none\" stroke=\"{}\" stroke-width=\"1.8\" points=\"{}\"/>\n", s.colour, points);
      svg += fmt::format("<line x1=\"{0}\" x2=\"{1}\" y1=\"{2}\" y2=\"{2}\" stroke=\"{3}\" stroke-width=\"3\"/>"
                         "<text x=\"{4}\" y=\"{5}\">{6}</text>\n",
                         x0 + left + pw + 10, x0 + left + pw + 30, legendY, s.colour, x0 + left + pw + 36, legendY + 4,
                         escaped(s.label));
      legendY += 13;
    }
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace balancebench
