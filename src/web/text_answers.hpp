// The plain-text forms of the views, asked for with the query `format=text` (any other query,
// or none, keeps the JSON answer as it is). Cheap: answered on the connection's loop.
#pragma once

#include <string_view>

#include "page/report_hub.hpp"
#include "web/response.hpp"

namespace evenkeel {

// Whether the query (as sent, without its "?") has format=text; percent-encoding is decoded.
bool asksForText(std::string_view rawQuery);

// /api/report?format=text: see page/report_text.hpp.
WebResponse reportTextAnswer(const ReportHub& hub);

}  // namespace evenkeel
