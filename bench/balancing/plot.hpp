// An SVG of the spread of node CPU% over simulated time: one panel per scenario, one line per pod
// choice. Plain text output, no library.
#pragma once

#include <string>
#include <vector>

namespace balancebench {

struct Series {
  std::string label;  // the pod choice
  std::string colour;
  std::vector<std::pair<double, double>> points;  // (minutes, spread)
};

struct Panel {
  std::string title;
  std::vector<Series> series;
};

std::string spreadPlot(const std::vector<Panel>& panels, const std::string& yLabel);

}  // namespace balancebench
