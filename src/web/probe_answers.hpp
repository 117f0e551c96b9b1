// The probes' answers, in the plain-text form, never cached. /healthz: 200 while the balancing
// loop goes round (see page/loop_liveness.hpp), 503 once it has stopped; without a loop to watch
// (a server run on its own) it stands for the web server alone. /readyz: 200 whenever the web
// server answers, since the page and the API views need nothing else to serve.
// Both are cheap and never block: answered on the connection's loop.
#pragma once

#include "page/loop_liveness.hpp"
#include "web/response.hpp"

namespace evenkeel {

WebResponse healthAnswer(const LoopLiveness* loop);
WebResponse readyAnswer();

}  // namespace evenkeel
