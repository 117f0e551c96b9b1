#include "web/text_answers.hpp"

#include <boost/url/parse_query.hpp>

#include "page/report_text.hpp"

namespace evenkeel {

bool asksForText(std::string_view rawQuery) {
  auto params = boost::urls::parse_query(rawQuery);
  if (!params) return false;
  for (const auto& p : *params) {
    if (p.key.decode() == "format") return p.has_value && p.value.decode() == "text";
  }
  return false;
}

WebResponse reportTextAnswer(const ReportHub& hub) {
  auto latest = hub.Latest();
  auto moves = hub.MovesJson();
  WebResponse r;
  r.Headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
  r.Body = reportText(latest.get(), moves->Json);
  return r;
}

}  // namespace evenkeel
