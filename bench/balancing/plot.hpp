// An SVG of the spread of node CPU% over simulated time: one panel per scenario, one line per
// set of settings. Plain text output, no library.
#pragma once

#include <string>
#include <vector>

namespace balancebench {

struct Series {
  std::string label;  // the settings
  std::string colour;
  std::vector<std::pair<double, double>> points;  // (minutes, spread)
};

struct Panel {
  std::string title;
  std::vector<Series> series;
};

// A colour for the `i`th line of a panel, told apart from the others up to twelve.
std::string seriesColour(size_t i);

std::string spreadPlot(const std::vector<Panel>& panels, const std::string& yLabel);

}  // namespace balancebench
