// evenkeel: evens out CPU load between a cluster's nodes. Configured by environment only.
#include "service.hpp"

int main() { return evenkeel::runService(evenkeel::ServiceOptions{}); }
