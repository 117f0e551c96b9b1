// The JSON forms of what a pass saw and did, as /api/report, /api/moves, the status and the
// live frames show them: compact, members in a fixed order. Pure functions over the balancing
// records (balance/pass_report.hpp); safe from any thread on records nobody changes meanwhile.
#pragma once

#include <string>

#include "balance/pass_report.hpp"
#include "text/json_writer.hpp"

namespace evenkeel {

void appendJson(std::string& out, const MoveRecord& m);
void appendJson(std::string& out, const MoveStart& m);
// The whole report; with `withNodes` false the per-node list is left out (the live summary).
void appendJson(std::string& out, const PassReport& r, bool withNodes = true);
void appendJson(std::string& out, const NodeLoad& n);

// The same as values of a form being written.
void writeJson(JsonWriter& w, const MoveRecord& m);
void writeJson(JsonWriter& w, const MoveStart& m);
void writeJson(JsonWriter& w, const NodeLoad& n);

}  // namespace evenkeel
