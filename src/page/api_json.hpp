// The JSON forms of the service's original routes: /api/events (the stored moves, oldest first,
// each as PodMoveEvent's form), /api/nodes (node names), /api/pods (pod names by node, nodes in
// byte order) and /api/config (the page's settings). Pure functions; safe from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "events/pod_move_event.hpp"

namespace evenkeel {

std::string eventsJson(const std::vector<PodMoveEvent>& history);
std::string namesJson(const std::vector<std::string_view>& names);
std::string podsByNodeJson(const std::map<std::string, std::vector<std::string>>& podsByNode);
std::string configJson(std::string_view clusterName);

}  // namespace evenkeel
