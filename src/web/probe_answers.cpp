#include "web/probe_answers.hpp"

namespace evenkeel {

namespace {

WebResponse probeText(int status, std::string_view text) {
  WebResponse r = textError(status, text);
  r.Headers.emplace_back("Cache-Control", "no-store");
  return r;
}

}  // namespace

WebResponse healthAnswer(const LoopLiveness* loop) {
  if (!loop) return probeText(200, "ok: the web server answers");
  auto v = checkLiveness(*loop);
  return probeText(v.Live ? 200 : 503, v.Text);
}

WebResponse readyAnswer() { return probeText(200, "ok"); }

}  // namespace evenkeel
