// The live stream on one connection: nothing is sent until the first move, then the status
// line, the headers and the first frame together; each move is one "data: {json}\n\n" frame,
// flushed at once. Ends, and unsubscribes, when the client goes away.
#pragma once

#include "events/event_bus.hpp"

namespace evenkeel {

// `fd` is the connected socket; `http10` sends no chunked framing and closes at the end.
void runEventStream(EventBus& bus, int fd, bool http10);

// One frame's bytes for an event.
std::string sseFrame(const PodMoveEvent& e);

}  // namespace evenkeel
