#include "web/plan_answer.hpp"

#include "plan/plan_json.hpp"
#include "text/percent_coding.hpp"

namespace evenkeel {

bool wantsTextFormat(std::string_view q) {
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    if (pair.starts_with("format=") && percentDecode(pair.substr(7)) == "text") return true;
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
  }
  return false;
}

WebResponse planAnswer(plan::PlanSource& source, std::string_view rawQuery) {
  auto answer = plan::currentPlan(source);
  if (wantsTextFormat(rawQuery)) {
    WebResponse r{.Body = plan::planText(*answer)};
    r.Headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
    return r;
  }
  return jsonResponse(plan::planJson(*answer));
}

}  // namespace evenkeel
