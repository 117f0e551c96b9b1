// evenkeel: evens out CPU load between a cluster's nodes. Configured by environment only.
#include "service.hpp"
#include "settings/settings.hpp"

int main() {
  evenkeel::loadSettings();
  return evenkeel::runService(evenkeel::ServiceOptions{});
}
