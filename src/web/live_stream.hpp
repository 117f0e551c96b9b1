// The page's one live connection: server-sent events named "status", "pass" and "move" from
// the report hub. Unlike the original stream it answers at once (headers, a retry hint and the
// current status), so the page knows its stream is up, and sends a comment line after
// `keepAliveMs` of silence, so a dead connection is noticed on both sides.
#pragma once

#include <string>

#include "balance/report_hub.hpp"

namespace evenkeel {

inline constexpr int liveKeepAliveMs = 15000;

// Status line and headers of the stream's answer.
std::string liveStreamHead(bool http10);
// `payload` as it goes on the wire: a chunk for HTTP/1.1, as is for HTTP/1.0.
std::string liveStreamChunk(std::string_view payload, bool http10);

// Serves the stream on connected socket `fd` until the client goes away; unsubscribes on leaving.
void runLiveStream(ReportHub& hub, int fd, bool http10, int keepAliveMs = liveKeepAliveMs);

}  // namespace evenkeel
