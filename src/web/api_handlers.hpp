// The JSON endpoints' answers: stored moves, node names, pods per node, the page's settings.
#pragma once

#include "cluster/api.hpp"
#include "events/event_bus.hpp"
#include "web/response.hpp"

namespace evenkeel {

WebResponse eventsAnswer(const EventBus& bus);
WebResponse nodesAnswer(const Clientset& clientset);
WebResponse podsAnswer(const Clientset& clientset);
WebResponse configAnswer();  // CLUSTER_NAME is read at each call

}  // namespace evenkeel
