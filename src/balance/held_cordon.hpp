// The cordon a move currently holds, so that a stopping process can lift it before it exits.
#pragma once

#include <optional>
#include <string>

namespace evenkeel {

// Notes that a move is about to cordon `node`; false once the process is stopping.
bool holdCordon(const std::string& node);
void releaseCordon();
// Marks the process as stopping and returns the node whose cordon is held, if any.
std::optional<std::string> beginStopping();

}  // namespace evenkeel
