/*
 * Maps the text of NODE_VIEW to the enum by exact, case-sensitive comparison, so "Watch" warns and
 * gives List, and logs only the watch choice.
 */
#include "settings/node_view.hpp"

#include <string_view>

#include "log.hpp"
#include "settings/settings.hpp"

namespace evenkeel {

NodeView readNodeView() {
  const char* raw = envText("NODE_VIEW");
  if (raw == nullptr) return NodeView::List;
  std::string_view text = raw;
  if (text == "list") return NodeView::List;
  if (text == "watch") return NodeView::Watch;
  logf("Invalid NODE_VIEW: {}, using default list", text);
  return NodeView::List;
}

void logNodeView(NodeView view) {
  if (view == NodeView::Watch) logLine("NODE_VIEW                  = watch");
}

}  // namespace evenkeel
