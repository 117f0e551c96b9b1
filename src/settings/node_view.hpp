// NODE_VIEW: where a pass takes the nodes from, "list" (the default: one node list per pass) or
// "watch" (a view kept by one list and then a watch, cluster/nodes_view.hpp). Read once at
// start, before any second thread, with the other settings' warning for a malformed value.
#pragma once

namespace evenkeel {

enum class NodeView { List, Watch };

// Unset or empty: the default; anything but the two spellings warns
// "Invalid NODE_VIEW: TEXT, using default list" and falls back to it.
NodeView readNodeView();
// A line in the start-up block's form when the view is not the default; nothing otherwise.
void logNodeView(NodeView view);

}  // namespace evenkeel
